/*
 * Takes over the store it is given and frees it on destruction.
 */
#include "feeds/SignatureManagerPrivate.h"

SignatureManagerPrivate::SignatureManagerPrivate(X509_STORE* store)
    : m_store(store)
{
}

SignatureManagerPrivate::~SignatureManagerPrivate() { X509_STORE_free(m_store); }
