/*
 * Compares contexts by document id, so separate wrapper objects can be equal.
 */
#include "impl/V8Impl.h"

namespace cefimpl {

bool V8ContextImpl::IsSame(CefRefPtr<CefV8Context> that)
{
    auto* other = dynamic_cast<V8ContextImpl*>(that.get());
    return other && other->m_id == m_id;
}

} // namespace cefimpl
