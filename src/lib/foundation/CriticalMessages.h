#pragma once

#include <QString>

#include <functional>

// Messages the user must acknowledge (a failed self-update, say). The core only
// says what to show; the shell sets how at start-up. Until then, and in tests,
// a message is only logged.
namespace CriticalMessages {
using Presenter = std::function<void(const QString& title, const QString& text)>;

void setPresenter(Presenter presenter);
// Hands the message to the presenter; without one, logs it.
void show(const QString& title, const QString& text);
} // namespace CriticalMessages
