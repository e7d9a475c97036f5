/*
 * Gathers facts about the machine into a map by name and judges feed entries against it. The
 * default constructor asks the system, while the other takes a ready table, and both feed the same
 * check. That check hands the map and an entry's requirements to a Query and turns its answer into
 * a list of reasons.
 */
#include "feeds/Capabilities.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/OS.h"
#include "foundation/Query.h"

#include <QDebug>
#include <QOperatingSystemVersion>

Capabilities::Capabilities()
{
    const QOperatingSystemVersion system = QOperatingSystemVersion::current();
    m_facts.insert(QStringLiteral("os"), OS::type);
    m_facts.insert(QStringLiteral("os_kernel"), OS::kernelName);
    m_facts.insert(QStringLiteral("os_version_major"), system.majorVersion());
    m_facts.insert(QStringLiteral("os_version_minor"), system.minorVersion());
    m_facts.insert(QStringLiteral("os_version_micro"), system.microVersion());
    m_facts.insert(QStringLiteral("cpu_arch"), OS::cpuArch);
    m_facts.insert(QStringLiteral("glibc"), OS::glibcVersion);
}

Capabilities::Capabilities(QMap<QString, QVariant> facts)
    : m_facts(std::move(facts))
{
}

void Capabilities::dump() const
{
    for (auto fact = m_facts.constBegin(); fact != m_facts.constEnd(); ++fact)
        qInfo().noquote().nospace() << fact.key() << " = " << fact.value().toString();
}

QStringList Capabilities::checkCompatibilityIssues(const RemoteFeedItem& item) const
{
    const auto [ok, messages] = Query(m_facts).evaluate(item.getRequirementsNode());
    if (ok)
        return {};
    // An empty list means "compatible" to the caller, so a refusal that came without messages
    // still has to yield a text.
    if (messages.isEmpty())
        return { QStringLiteral("Unknown requirements") };
    return messages;
}
