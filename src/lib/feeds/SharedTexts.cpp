#include "feeds/SharedTexts.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

// Below this the pool is not worth looking over.
constexpr int DROP_MINIMUM = 64;

} // namespace

QString SharedTexts::shared(const QString& text)
{
    QMutexLocker locker(&m_lock);
    const auto found = m_texts.constFind(text);
    if (found != m_texts.constEnd())
        return *found;
    if (m_texts.size() >= std::max(DROP_MINIMUM, 2 * m_sizeAfterDrop))
        dropUnused();
    m_texts.insert(text);
    return text;
}

int SharedTexts::size() const
{
    QMutexLocker locker(&m_lock);
    return m_texts.size();
}

void SharedTexts::dropUnused()
{
    // A text held by the pool alone can only be given out under the lock,
    // so none is copied while it goes.
    for (auto text = m_texts.begin(); text != m_texts.end();) {
        if (text->isDetached())
            text = m_texts.erase(text);
        else
            ++text;
    }
    m_sizeAfterDrop = m_texts.size();
}
