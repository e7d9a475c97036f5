/*
 * Keeps a command line in three separate parts, which callers fill from argv or piece by piece and
 * read back as a list, a string or a map. CefApp::OnBeforeCommandLineProcessing receives such an
 * object, and the switches appended to it there go on to the engine.
 */
#pragma once

#include "include/cef_base.h"

#include <map>
#include <vector>

// A process command line: the program, switches ("--name" or "--name=value",
// kept in the order they were added) and plain arguments.
class CefCommandLine : public virtual CefBaseRefCounted {
public:
    using ArgumentList = std::vector<CefString>;
    using SwitchMap = std::map<CefString, CefString>;

    static CefRefPtr<CefCommandLine> CreateCommandLine();

    bool IsValid() const { return true; }
    bool IsReadOnly() const { return false; }
    CefRefPtr<CefCommandLine> Copy() const;
    void InitFromArgv(int argc, const char* const* argv);
    void Reset();
    void GetArgv(std::vector<CefString>& argv) const;
    CefString GetCommandLineString() const;
    CefString GetProgram() const { return m_program; }
    void SetProgram(const CefString& program) { m_program = program; }
    bool HasSwitches() const { return !m_switches.empty(); }
    bool HasSwitch(const CefString& name) const;
    CefString GetSwitchValue(const CefString& name) const;
    void GetSwitches(SwitchMap& switches) const;
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);
    bool HasArguments() const { return !m_arguments.empty(); }
    // Assigns over the caller's vector, so whatever it held before is lost; later changes to that
    // copy do not reach this object.
    void GetArguments(ArgumentList& arguments) const { arguments = m_arguments; }
    void AppendArgument(const CefString& argument) { m_arguments.push_back(argument); }

private:
    CefString m_program;
    // Pairs in a vector keep the order of adding, which the sorted SwitchMap given out by
    // GetSwitches cannot show.
    std::vector<std::pair<CefString, CefString>> m_switches;
    ArgumentList m_arguments;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};
