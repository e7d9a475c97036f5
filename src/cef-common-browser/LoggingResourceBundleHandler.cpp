/*
 * Logs the id of each string or data resource the engine asks for and supplies none itself. The
 * false result sends CEF to its own resources, so the output parameters are left untouched.
 */
#include "LoggingResourceBundleHandler.h"

#include <QDebug>

bool LoggingResourceBundleHandler::GetLocalizedString(int string_id, CefString& string)
{
    (void)string;
    qDebug() << "GetLocalizedString" << string_id;
    return false;
}

bool LoggingResourceBundleHandler::GetDataResource(int resource_id, void*& data, size_t& data_size)
{
    (void)data;
    (void)data_size;
    qDebug() << "GetDataResource" << resource_id;
    return false;
}

bool LoggingResourceBundleHandler::GetDataResourceForScale(int resource_id, ScaleFactor scale_factor, void*& data, size_t& data_size)
{
    (void)scale_factor;
    (void)data;
    (void)data_size;
    qDebug() << "GetDataResourceForScale" << resource_id;
    return false;
}
