#pragma once

class RemoteFeedItem;

// Takes single feed entries that the user chose to install from a signed
// one-entry feed. The handlers split the application types between them.
class RemoteFeedItemInstallHandler {
public:
    virtual bool isSupportedDriftelItem(const RemoteFeedItem& item) = 0;
    // Installs the entry; reports through the handler's own channels.
    virtual void installDriftelItem(const RemoteFeedItem& item) = 0;

protected:
    ~RemoteFeedItemInstallHandler() = default;
};
