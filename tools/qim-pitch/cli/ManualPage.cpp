// Writes qim-pitch's manual page (troff, man(7) macros) on stdout, made from the very texts that
// 'qim-pitch --help' and 'qim-pitch COMMAND --help' print, so the two never disagree. The build
// runs it; the page goes into the Debian package.

#include "HelpText.h"

#include <cstdio>
#include <string>

namespace
{
// A help text as preformatted troff: backslashes and hyphens escaped, no line read as a request.
std::string verbatim(const std::string& text)
{
    std::string out = ".nf\n";
    bool lineStart = true;
    for (const char c : text)
    {
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        lineStart = c == '\n';
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (out.back() != '\n')
        out += '\n';
    return out + ".fi\n";
}

// A help text without its first line ("usage: ...") and the blank line after it.
std::string body(const char* text)
{
    std::string s(text);
    const auto end = s.find("\n\n");
    return end == std::string::npos ? s : s.substr(end + 2);
}

std::string usage(const char* text)
{
    std::string s(text);
    return s.substr(0, s.find('\n'));
}
} // namespace

int main()
{
    using namespace qimtool::help;
    std::string page;
    page += ".TH QIM-PITCH 1 \"" QIM_RELEASE_DATE "\" \"qim-pitch " QIM_VERSION
            "\" \"User Commands\"\n";
    page += ".SH NAME\nqim-pitch \\- render audio files through the QIM PITCH pitch shifter\n";
    page += ".SH SYNOPSIS\n";
    for (const char* text : {render, programs, editor, demo})
        page += verbatim(usage(text).substr(7)); // without "usage: "
    page += verbatim("qim-pitch --help | --version\n");
    page += ".SH DESCRIPTION\n" + verbatim(body(qimtool::help::main));
    page += ".SH COMMANDS\n";
    for (const auto& [name, text] : {std::pair{"render", render}, std::pair{"programs", programs},
                                     std::pair{"editor", editor}, std::pair{"demo", demo}})
        page += std::string(".SS ") + name + "\n" +
                verbatim(usage(text).substr(7) + "\n\n" + body(text));
    page += ".SH EXAMPLES\n" + verbatim(examples);
    page += ".SH SEE ALSO\n.BR qim-pitch-app (1)\n";
    std::fputs(page.c_str(), stdout);
    return 0;
}
