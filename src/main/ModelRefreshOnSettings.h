#pragma once

class SelfSettings;

// What a change of the settings asks of the tool list. A new install
// location or a switch of the launch scripts changes what is on disk and how
// it is offered: the list is refreshed as any change asks (with the feeds,
// unless fetched lately). A new order of the tools changes only the order:
// the model is built again from what it holds, and nothing is fetched.
class ModelRefreshOnSettings {
public:
    enum class Kind { None, Refresh, Rebuild };

    static Kind kindFor(const SelfSettings& oldSettings, const SelfSettings& newSettings);
};
