/*
 * Passes the page's requests about sign-in, the agreement and statistics to the account, policy
 * and statistics objects of the page context. Only the agreement's text and a refused sign-in tell
 * the page anything; the other answers are empty. A failed account switch reaches the log alone.
 */
#include "page/PageMethods.h"

#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "account/StatisticsManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "page/PageAnswer.h"
#include "page/PageContext.h"
#include "page/PageRequest.h"

#include <QDebug>

// The user's account, the agreement and privacy policy, and the statistics
// that agreement allows.

namespace {

Result<QString> getUserAgreement(const PageContext&, const PageRequest&)
{
    return PageAnswer::text(HVPrivacyPolicy::bundledAgreementText());
}

Result<QString> hvPrivacyPolicyAccepted(const PageContext& page, const PageRequest& request)
{
    const bool accepted = request.flag("accepted");
    const bool statistics = request.flag("statistics");
    page.privacyPolicy->accept(accepted);
    // The statistics choice counts only together with acceptance: with accepted false and
    // statistics true, this handler leaves the setting as it is.
    if (accepted)
        page.settings->updateSettings([statistics](SelfSettings& settings) { settings.setAllowAnonymousStatistics(statistics); });
    return PageAnswer::done();
}

// A sign-in the program refuses fails the request with why, for the account area.
Result<QString> hvAccountLogin(const PageContext& page, const PageRequest&) { return PageAnswer::after(page.account->login()); }

Result<QString> hvAccountSwitch(const PageContext& page, const PageRequest& request)
{
    // The worker gets the account pointer and its own copy of the name, because page and request
    // are references that may be gone when it runs. The account object itself has to outlive the
    // worker.
    HVAccount* account = page.account;
    const QString name = request.text("account");
    WorkerThread::runInThread([account, name] {
        const Result<void> switched = account->switchAccount(name);
        if (!switched.ok)
            qWarning().noquote() << "Failed to switch the account:" << switched.error;
    });
    // Does not wait for the worker, so this answer means that the switch was started, not that it
    // succeeded.
    return PageAnswer::done();
}

Result<QString> hvAccountLogout(const PageContext& page, const PageRequest&)
{
    page.account->logout();
    return PageAnswer::done();
}

Result<QString> forceSubmitStatistics(const PageContext& page, const PageRequest&)
{
    page.statistics->forcedDumpHVAnalytics(true);
    return PageAnswer::done();
}

Result<QString> telvexEvent(const PageContext& page, const PageRequest& request)
{
    page.statistics->event(request.text("group"), request.text("event"), request.object("data"));
    return PageAnswer::done();
}

} // namespace

QVector<PageMethods::Entry> PageMethods::accountMethods()
{
    // The quoted names are what the page sends; a function can be renamed freely, its string
    // cannot.
    return {
        { "getUserAgreement", getUserAgreement },
        { "hvPrivacyPolicyAccepted", hvPrivacyPolicyAccepted },
        { "hvAccountLogin", hvAccountLogin },
        { "hvAccountSwitch", hvAccountSwitch },
        { "hvAccountLogout", hvAccountLogout },
        { "forceSubmitStatistics", forceSubmitStatistics },
        { "telvexEvent", telvexEvent },
    };
}
