/*
 * Keeps one state record per action and folds the records into a single total, sent as JSON when
 * the total or what is shown of an action changes. createProgress adds a record and returns a
 * handle built on it; a queued signal then runs a computation and starts the timer in the
 * manager's own thread. Each computation tallies the records under m_mutex, compares the result
 * with the last one and drops the finished records afterwards. Once the list is empty, the next
 * computation stops the timer and offers a hidden closing total.
 */
#include "foundation/ProgressManager.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>

// Serves both as the id of the total and as the argument that cancels everything, so cancelling by
// the total's id reaches each action not yet cancelled.
const QString ProgressManager::KILL_ALL = QStringLiteral("__KILL_ALL__");

namespace {
QString typeName(ActionProgress::ProgressType type)
{
    return QString::fromLatin1(QMetaEnum::fromType<ActionProgress::ProgressType>().valueToKey(type));
}
} // namespace

// Decides whether a total is sent again: a new field that the page should see must be compared
// here too, or a change in it alone goes unnoticed.
bool ProgressManager::ProgressData::operator==(const ProgressData& other) const
{
    return id == other.id && name == other.name && tooltip == other.tooltip && current == other.current && all == other.all
        && time == other.time && type == other.type && inferiorProgressActive == other.inferiorProgressActive
        && cancelable == other.cancelable && error == other.error && retryAttempt == other.retryAttempt
        && retryAttempts == other.retryAttempts && retrySeconds == other.retrySeconds && retryReason == other.retryReason;
}

QJsonObject ProgressManager::ProgressData::toJson() const
{
    QJsonObject object {
        { QStringLiteral("id"), id },
        { QStringLiteral("name"), name },
        { QStringLiteral("tooltip"), tooltip },
        { QStringLiteral("current"), double(current) },
        { QStringLiteral("all"), double(all) },
        { QStringLiteral("time"), double(time) },
        { QStringLiteral("type"), typeName(type) },
        { QStringLiteral("inferiorProgressActive"), inferiorProgressActive },
        { QStringLiteral("cancelable"), cancelable },
        { QStringLiteral("error"), error },
    };
    if (retryAttempt > 0)
        object.insert(QStringLiteral("retry"),
            QJsonObject { { QStringLiteral("attempt"), retryAttempt }, { QStringLiteral("attempts"), retryAttempts },
                { QStringLiteral("seconds"), double(retrySeconds) }, { QStringLiteral("reason"), retryReason } });
    return object;
}

ProgressManager::ProgressManager(QObject* parent, int interval)
    : QObject(parent)
    , m_timer(this)
    , m_interval(interval)
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &ProgressManager::calculateTotalProgress, Qt::QueuedConnection);
    // createProgress may run in another thread, but a QTimer may be started only from the thread
    // it lives in; the queued connection carries the call over.
    connect(this, &ProgressManager::actionProgressCreated, this, &ProgressManager::onActionProgress, Qt::QueuedConnection);
}

ActionProgress* ProgressManager::createProgress(const QString& taskName, ActionProgress::ProgressType type, bool cancelable)
{
    // fetch_add returns the old value, so ids start at 0 and stay distinct between threads without
    // the mutex.
    const int n = m_counter.fetch_add(1);
    const QString id = QStringLiteral("active-progress-") + QString::number(n);
    ActionProgress* progress = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // A std::list keeps its elements in place while others are added or removed, so the record
        // given to the handle stays valid until remove_if drops it, which needs finished to be
        // set.
        m_states.emplace_back(&m_mutex, id, QDateTime::currentMSecsSinceEpoch(), taskName, type, cancelable);
        progress = new ActionProgress(m_states.back());
    }
    // Each cancel event goes to all connected handles and names its target by id; being queued,
    // the slot runs in the thread the handle lives in.
    connect(this, &ProgressManager::cancelProgressEvent, progress, &ActionProgress::onProgressCancelEvent, Qt::QueuedConnection);
    emit actionProgressCreated(QPrivateSignal());
    return progress;
}

void ProgressManager::cancelProgress(const QString& id)
{
    if (id != KILL_ALL) {
        emit cancelProgressEvent(id, QPrivateSignal());
        return;
    }
    QStringList running;
    {
        QMutexLocker lock(&m_mutex);
        for (const ActionProgress::State& state : m_states) {
            if (!state.cancelled)
                running << state.id;
        }
    }
    // Emitted without the lock: a receiver may create or cancel progress.
    for (const QString& progressId : running)
        emit cancelProgressEvent(progressId, QPrivateSignal());
}

// Milliseconds left if the action keeps its average speed: 25 of 100 after 10000 ms gives 10000 *
// (100 / 25 - 1) = 30000. The result is 0 when nothing is done yet, the end is reached, or the
// clock has not advanced or was set back. The check on current also prevents a zero divisor.
qint64 ProgressManager::getEstimation(const ActionProgress::State& state) const
{
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - state.startTime;
    const qint64 current = state.current;
    const qint64 total = state.total;
    if (elapsed <= 0 || total <= current || current < 1)
        return 0;
    return static_cast<qint64>(double(elapsed) * (double(total) / double(current) - 1.0));
}

QStringList ProgressManager::runningVisibleActions()
{
    QMutexLocker lock(&m_mutex);
    QStringList names;
    for (const ActionProgress::State& state : m_states)
        if (!state.finished && state.type != ActionProgress::HIDDEN)
            names << state.taskName;
    return names;
}

void ProgressManager::onActionProgress()
{
    calculateTotalProgress();
    // Starting a running timer would begin its interval anew, so frequent new actions could put
    // off the next tick.
    if (!m_timer.isActive())
        m_timer.start(m_interval);
}

void ProgressManager::calculateTotalProgress()
{
    // Emitted without the lock: a receiver may create or cancel progress.
    const std::optional<QJsonObject> update = computeTotalProgress();
    if (update)
        emit progressUpdate(*update, QPrivateSignal());
}

struct ProgressManager::Tally {
    QString firstNormalName;
    QString firstIndeterminateName;
    QStringList tooltipLines;
    qint64 sumCurrent = 0;
    qint64 sumTotal = 0;
    qint64 largestEstimate = 0;
    int normalCount = 0;
    int indeterminateCount = 0;
    bool inferior = false;
    bool cancelable = false;
};

std::optional<QJsonObject> ProgressManager::computeTotalProgress()
{
    QMutexLocker lock(&m_mutex);
    // The timer follows the list: it runs while there are records and stops at the first
    // computation that finds none.
    if (!m_timer.isActive() && !m_states.empty())
        m_timer.start(m_interval);
    else if (m_timer.isActive() && m_states.empty())
        m_timer.stop();

    if (m_states.empty())
        return changedTotal(emptyTotal());

    Tally tally;
    for (const ActionProgress::State& state : m_states) {
        // A later record's error replaces an earlier one. m_lastError outlives the record it came
        // from and is put in each total until emptyTotal clears it.
        if (!state.error.isEmpty())
            m_lastError = state.error;
        addToTally(tally, state);
    }
    ProgressData total = totalOf(tally);
    total.error = m_lastError;
    const std::optional<QJsonObject> update = changedTotal(total);

    // After the total is made, so an action that ended since the last
    // computation is listed once more with its error.
    m_states.remove_if([](const ActionProgress::State& state) { return state.finished.load(); });
    return update;
}

ProgressManager::ProgressData ProgressManager::emptyTotal()
{
    ProgressData empty;
    empty.id = KILL_ALL;
    empty.current = 1;
    empty.all = 1;
    empty.type = ActionProgress::HIDDEN;
    empty.cancelable = true;
    empty.error = m_lastError;
    // Cleared after the copy, so an old error does not appear in the totals of later actions.
    m_lastError.clear();
    return empty;
}

void ProgressManager::addToTally(Tally& tally, const ActionProgress::State& state) const
{
    // The texts are read directly: the handles only write them under m_mutex,
    // which the computation of the total holds.
    const auto type = static_cast<ActionProgress::ProgressType>(state.type.load());
    const qint64 current = state.current;
    const qint64 total = state.total;
    if (type == ActionProgress::INFERIOR) {
        tally.inferior = current < total;
        return;
    }
    if (type == ActionProgress::HIDDEN)
        return;
    tally.cancelable = tally.cancelable || state.cancelable;
    // An indeterminate action brings just its count and its name; its amounts stay out of the
    // sums.
    if (type == ActionProgress::INDETERMINATE) {
        ++tally.indeterminateCount;
        if (tally.firstIndeterminateName.isEmpty())
            tally.firstIndeterminateName = state.taskName;
        return;
    }
    if (state.cancelled || state.finished)
        return;
    // Amounts out of range stay out of the sums, where they could push the total past 100 percent,
    // but the action still gets its tooltip line and its place in the count.
    if (0 <= current && current <= total) {
        tally.sumCurrent += current;
        tally.sumTotal += total;
    }
    // The largest estimate, not the sum: the actions run side by side, so the slowest one decides
    // when all are done.
    tally.largestEstimate = std::max(tally.largestEstimate, getEstimation(state));
    if (tally.firstNormalName.isEmpty())
        tally.firstNormalName = state.taskName;
    // Whole percent, rounded down: 2 of 3 gives 200 / 3 = 66. A total of 0 or less is caught
    // first, as 0 would be a zero divisor.
    QString percentage;
    if (total <= 0)
        percentage = QStringLiteral("0");
    else if (current > total)
        percentage = QStringLiteral("100");
    else
        percentage = QString::number(current * 100 / total);
    tally.tooltipLines << state.taskName + QStringLiteral(" (") + percentage + QStringLiteral("%)");
    ++tally.normalCount;
}

// Picks the kind of total by precedence: normal actions win over indeterminate ones, these over
// inferior ones, and with none of them the total is hidden. Two normal actions at 50 of 100 and 10
// of 300 give 60 of 400, so larger ones weigh more, and the name is the first one's with " (+1
// more)".
ProgressManager::ProgressData ProgressManager::totalOf(const Tally& tally)
{
    ProgressData result;
    result.id = KILL_ALL;
    result.cancelable = tally.cancelable;
    if (tally.normalCount >= 1) {
        result.name = tally.normalCount >= 2
            ? tally.firstNormalName + QStringLiteral(" (+") + QString::number(tally.normalCount - 1) + QStringLiteral(" more)")
            : tally.firstNormalName;
        if (tally.normalCount >= 2)
            result.tooltip = tally.tooltipLines.join(QStringLiteral("<br/>"));
        result.current = tally.sumCurrent;
        result.all = tally.sumTotal;
        result.time = tally.largestEstimate;
        result.type = ActionProgress::NORMAL;
        result.inferiorProgressActive = tally.inferior;
    } else if (tally.indeterminateCount >= 1) {
        result.name = tally.firstIndeterminateName;
        result.current = 0;
        result.all = 1;
        result.type = ActionProgress::INDETERMINATE;
        result.inferiorProgressActive = tally.inferior;
    } else if (tally.inferior) {
        result.current = 1;
        result.all = 1;
        result.time = 1;
        result.type = ActionProgress::INFERIOR;
        result.inferiorProgressActive = true;
    } else {
        result.type = ActionProgress::HIDDEN;
    }
    return result;
}

ProgressManager::ProgressData ProgressManager::itemOf(const ActionProgress::State& state) const
{
    ProgressData item;
    item.id = state.id;
    item.name = state.taskName;
    item.current = state.current;
    item.all = state.total;
    item.time = getEstimation(state);
    item.type = static_cast<ActionProgress::ProgressType>(state.type.load());
    item.cancelable = state.cancelable;
    item.error = state.error;
    if (state.retryAttempt > 0) {
        item.retryAttempt = state.retryAttempt;
        item.retryAttempts = state.retryAttempts;
        // Whole seconds, rounded up: "in 1 s" until the attempt starts.
        const qint64 left = state.retryStartsAt - QDateTime::currentMSecsSinceEpoch();
        // Adding 999 before the whole division rounds up: 1500 ms left gives 2499 / 1000 = 2 s,
        // and 1000 ms gives 1 s. A start time already passed gives 0.
        item.retrySeconds = left > 0 ? (left + 999) / 1000 : 0;
        item.retryReason = state.retryReason;
    }
    return item;
}

// Returns the JSON to send, or nothing if the page would see no change. It walks m_states itself
// to fill "subprogress", so it has to run before the finished records are removed.
std::optional<QJsonObject> ProgressManager::changedTotal(const ProgressData& total)
{
    // What the page shows of each action beyond the total: its name, its
    // error (on its row) and its retry countdown. The total keeps only the
    // last error of all, which may be an older one's.
    QList<ProgressData> items;
    QStringList shown;
    for (const ActionProgress::State& state : m_states) {
        items.append(itemOf(state));
        const ProgressData& item = items.last();
        shown << QStringList { item.id, item.name, item.error, QString::number(item.retryAttempt), QString::number(item.retrySeconds) }
                     .join(QLatin1Char('\n'));
    }
    if (total == m_lastTotal && shown == m_lastShown)
        return std::nullopt;
    // Stored before the hidden check, so a total held back there still counts as the last one
    // seen.
    m_lastShown = shown;
    // Consecutive hidden totals are not sent, unless one carries an error: an
    // action that failed before it was ever shown must still reach the page.
    if (total.type == ActionProgress::HIDDEN && m_lastTotal.type == ActionProgress::HIDDEN && total.error.isEmpty()) {
        m_lastTotal = total;
        return std::nullopt;
    }
    QJsonObject object = total.toJson();
    QJsonArray subprogress;
    for (const ProgressData& item : qAsConst(items))
        subprogress.append(item.toJson());
    object.insert(QStringLiteral("subprogress"), subprogress);
    m_lastTotal = total;
    return object;
}
