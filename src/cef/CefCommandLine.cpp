/*
 * Holds a command line as a program name, switches and plain arguments, and turns it from and into
 * an argv list. Parsing sorts each word into one of the three, and writing puts them back with the
 * switches before the arguments. Switches keep the order in which they were added, and a name may
 * occur more than once.
 */
#include "include/cef_command_line.h"

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

CefRefPtr<CefCommandLine> CefCommandLine::Copy() const
{
    CefRefPtr<CefCommandLine> copy = CreateCommandLine();
    copy->m_program = m_program;
    copy->m_switches = m_switches;
    copy->m_arguments = m_arguments;
    return copy;
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv)
{
    // Done before the check, so an empty or null argv leaves an empty command line and not the
    // previous one.
    Reset();
    if (argc <= 0 || !argv)
        return;
    m_program = CefString(argv[0]);
    bool switchesEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // A bare "--" ends the switches and is not stored. A word with a single dash, such as
        // "-v", is an argument.
        if (switchesEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (arg == "--")
                switchesEnded = true;
            else
                m_arguments.push_back(CefString(arg));
            continue;
        }
        // Only the first equals sign splits: "--a=b=c" has it at 3, which gives the name "a" and
        // the value "b=c".
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            AppendSwitch(CefString(arg.substr(2)));
        else
            AppendSwitchWithValue(CefString(arg.substr(2, eq - 2)), CefString(arg.substr(eq + 1)));
    }
}

void CefCommandLine::Reset()
{
    m_program.clear();
    m_switches.clear();
    m_arguments.clear();
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const
{
    // Appends to what the caller's list already holds. A switch with an empty value is written
    // without an equals sign.
    argv.push_back(m_program);
    for (const auto& sw : m_switches)
        argv.push_back(CefString("--" + sw.first.ToString() + (sw.second.empty() ? "" : "=" + sw.second.ToString())));
    for (const auto& arg : m_arguments)
        argv.push_back(arg);
}

CefString CefCommandLine::GetCommandLineString() const
{
    std::vector<CefString> argv;
    GetArgv(argv);
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty())
            text += ' ';
        text += arg.ToString();
    }
    return CefString(text);
}

bool CefCommandLine::HasSwitch(const CefString& name) const
{
    for (const auto& sw : m_switches)
        if (sw.first == name)
            return true;
    return false;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const
{
    // Of several switches with the same name, the first added wins.
    for (const auto& sw : m_switches)
        if (sw.first == name)
            return sw.second;
    return CefString();
}

void CefCommandLine::GetSwitches(SwitchMap& switches) const
{
    // A later switch overwrites an earlier one of the same name.
    for (const auto& sw : m_switches)
        switches[sw.first] = sw.second;
}

void CefCommandLine::AppendSwitch(const CefString& name) { m_switches.emplace_back(name, CefString()); }

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) { m_switches.emplace_back(name, value); }
