#pragma once

#include <QStringList>

#include <initializer_list>
#include <utility>

// A part a class cannot work without, by name: checked once where the class
// is built, so that no member needs a null check of its own.
using RequiredPart = std::pair<const void*, const char*>;

// The names of the parts that are missing, in the order given.
QStringList missingParts(std::initializer_list<RequiredPart> parts);
