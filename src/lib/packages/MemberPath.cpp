#include "packages/MemberPath.h"

#include <QVarLengthArray>

#include <cstring>

namespace {

// One component of a name: where it starts and how long it is.
struct Span {
    int start;
    int length;
};
using Spans = QVarLengthArray<Span, 32>;

bool is(const QByteArray& name, const Span& span, const char* text)
{
    return span.length == int(std::strlen(text)) && std::memcmp(name.constData() + span.start, text, size_t(span.length)) == 0;
}

// The components between `separators`, empty ones left out.
Spans componentsOf(const QByteArray& name, const char* separators)
{
    Spans spans;
    int start = 0;
    for (int at = 0; at <= name.size(); ++at) {
        if (at < name.size() && (name.at(at) == '\0' || !std::strchr(separators, name.at(at))))
            continue;
        if (at > start)
            spans.append(Span { start, at - start });
        start = at + 1;
    }
    return spans;
}

bool holdsParent(const QByteArray& name, const Spans& spans)
{
    for (const Span& span : spans) {
        if (is(name, span, ".."))
            return true;
    }
    return false;
}

QByteArray joined(const QByteArray& name, const Spans& spans, int from, int to, bool skipDots)
{
    QByteArray path;
    path.reserve(name.size());
    for (int i = from; i < to; ++i) {
        if (skipDots && is(name, spans.at(i), "."))
            continue;
        if (!path.isEmpty())
            path.append('/');
        path.append(name.constData() + spans.at(i).start, spans.at(i).length);
    }
    return path;
}

MemberPath withKind(MemberPath::Kind kind)
{
    MemberPath placed;
    placed.kind = kind;
    return placed;
}

// The rest after the stripping, in the canonical form.
MemberPath place(const QByteArray& name, const Spans& spans, int stripped)
{
    MemberPath placed;
    placed.strippedPrefix = joined(name, spans, 0, stripped, false);
    placed.path = joined(name, spans, stripped, spans.size(), true);
    placed.kind = placed.path.isEmpty() ? MemberPath::BUILD_FOLDER : MemberPath::INSIDE;
    return placed;
}

} // namespace

// tar strips a leading "/" and refuses a name that holds "..", stripped or
// not.
MemberPath MemberPath::ofTarMember(const QByteArray& name, int strip)
{
    const Spans spans = componentsOf(name, "/");
    if (holdsParent(name, spans))
        return withKind(LEADS_OUTSIDE);
    const int stripped = qMax(0, strip);
    if (stripped > 0 && spans.size() <= stripped)
        return withKind(STRIPPED_AWAY);
    return place(name, spans, stripped);
}

// A zip's names are judged whole: absolute ones and ".." between either
// separator (tools on Windows write backslashes) lead outside wherever they
// stand. The stripping counts the components that name folders on disk.
MemberPath MemberPath::ofZipMember(const QByteArray& name, bool folder, int strip)
{
    if (name.startsWith('/') || (name.contains("..") && holdsParent(name, componentsOf(name, "/\\"))))
        return withKind(LEADS_OUTSIDE);
    Spans spans;
    for (const Span& span : componentsOf(name, "/")) {
        if (!is(name, span, "."))
            spans.append(span);
    }
    if (spans.isEmpty())
        return withKind(BUILD_FOLDER);
    const int stripped = qBound(0, strip, folder ? spans.size() : spans.size() - 1);
    if (folder && stripped == spans.size())
        return withKind(STRIPPED_AWAY);
    return place(name, spans, stripped);
}
