/*
 * Gives callers an empty list, so loops over the instances do nothing.
 */
#include "inventory/VisualStudio2017.h"

QList<VisualStudio2017Instance> VisualStudio2017::enumerateInstances() { return {}; }
