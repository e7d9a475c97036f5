/*
 * Collects the names of the parts whose pointer is null; with none missing, the list is empty.
 */
#include "foundation/RequiredParts.h"

QStringList missingParts(std::initializer_list<RequiredPart> parts)
{
    QStringList names;
    for (const auto& [part, name] : parts) {
        if (part == nullptr)
            names << QString::fromLatin1(name);
    }
    return names;
}
