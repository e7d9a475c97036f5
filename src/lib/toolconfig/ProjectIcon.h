#pragma once

#include <QByteArray>
#include <QSharedData>
#include <QString>

// A project's icon as read from its image file: the bytes, not a data URL
// (that would hold them again, a third larger, in UTF-16 twice that). The
// page gets the icon registry's id, which is the one the icon's data URL has;
// copies of a project share the icon, so it is encoded, hashed and
// registered once.
class ProjectIcon {
public:
    // No icon.
    ProjectIcon();
    ProjectIcon(const ProjectIcon& other);
    ProjectIcon& operator=(const ProjectIcon& other);
    ~ProjectIcon();
    static ProjectIcon fromBytes(const QByteArray& bytes, const QString& mediaType);
    // A "data:<type>;base64,<payload>" URL is held as its decoded bytes; any
    // other text is kept as it is, and registered as such.
    static ProjectIcon fromUrl(const QString& url);

    bool isEmpty() const;
    QString dataUrl() const;
    // Registers the icon the first time and gives its id.
    QString registeredId() const;

    bool operator==(const ProjectIcon& other) const;
    bool operator!=(const ProjectIcon& other) const { return !(*this == other); }

private:
    class Shared;
    explicit ProjectIcon(Shared* shared);

    QExplicitlySharedDataPointer<const Shared> m_shared;
};
