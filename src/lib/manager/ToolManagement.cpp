/*
 * Defines the interface's constructor, which passes on the parent, and destructor.
 */
#include "manager/ToolManagement.h"

ToolManagement::ToolManagement(QObject* parent)
    : QObject(parent)
{
}

ToolManagement::~ToolManagement() = default;
