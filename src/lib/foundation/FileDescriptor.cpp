/*
 * Passes a descriptor between owners by leaving -1 in the one that gives it up, so two owners
 * never close the same descriptor.
 */
#include "foundation/FileDescriptor.h"

#include <unistd.h>
#include <utility>

FileDescriptor::FileDescriptor(int descriptor) noexcept
    : m_descriptor(descriptor)
{
}

FileDescriptor::~FileDescriptor() { reset(); }

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : m_descriptor(other.release())
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this test a self-move would close the descriptor and end up owning nothing.
    if (this != &other) {
        reset();
        m_descriptor = other.release();
    }
    return *this;
}

void FileDescriptor::reset()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

int FileDescriptor::release() { return std::exchange(m_descriptor, -1); }
