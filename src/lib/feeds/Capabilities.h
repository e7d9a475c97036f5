#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class RemoteFeedItem;

// Facts about the running machine against which feed entries state their
// system requirements: "os", "os_kernel", "os_version_major",
// "os_version_minor", "os_version_micro", "cpu_arch" and "glibc". Filled
// once by the constructor and only read afterwards, from any thread.
class Capabilities {
public:
    Capabilities();
    // A fixed fact table, for checking entries against another machine.
    explicit Capabilities(QMap<QString, QVariant> facts);

    // Logs every fact as "name = value", in name order.
    void dump() const;
    // The reasons why the entry cannot run here; empty when it can.
    QStringList checkCompatibilityIssues(const RemoteFeedItem& item) const;

    const QMap<QString, QVariant>& facts() const { return m_facts; }

private:
    QMap<QString, QVariant> m_facts;
};
