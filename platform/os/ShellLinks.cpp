/*
 * Converts between shortcut files and TShellLink. ReadShellLink loads the file once, looks at its
 * first four bytes and hands the data to ReadLnk or ReadDesktop, which fill the same fields.
 * Launcher text has two layers: argument quoting inside the Exec line, and value escaping around
 * every string value. WriteDesktopLauncher quotes first and escapes second, so ReadDesktop has to
 * unescape before SplitExec removes the quotes.
 */
#include "platform/os/ShellLinks.h"

#include "platform/os/AtomicFile.h"
#include "platform/os/NewFiles.h"
#include "platform/os/Utf8.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quor::os {
namespace {

std::string ReadAll(const std::string& file, bool& ok) {
    std::ifstream in(file, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    // Shortcuts are small; a huge file is not one.
    std::string data;
    // Takes at most 1 MiB; gcount then trims the buffer to what was really read, and anything
    // beyond the limit is ignored.
    data.resize(1 << 20);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

// ---- .desktop ---------------------------------------------------------------------------------

// Unescapes a string value: \s \n \t \r \\.
std::string UnescapeValue(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and stays as text.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (v[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps its backslash, so a sequence such as \" reaches SplitExec
            // intact.
            default: out += '\\'; out += v[i]; break;
        }
    }
    return out;
}

// Counterpart of UnescapeValue. A raw line break would end the entry early, because the format
// holds one key per line.
std::string EscapeValue(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Splits an (already value-unescaped) Exec line into arguments; drops field codes.
std::vector<std::string> SplitExec(const std::string& exec) {
    // The line "/opt/my app" %U a%%b, with its quotes, gives two arguments: /opt/my app and a%b.
    std::vector<std::string> args;
    std::string cur;
    // inArg is kept apart from cur being empty, so that a quoted empty string still yields an
    // argument.
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) {
                cur += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                // A doubled percent is folded inside quotes too, because QuoteExecArgument doubles
                // it whether or not it adds quotes.
                cur += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = inArg = true;
        } else if (c == ' ' || c == '\t') {
            if (inArg) args.push_back(cur);
            cur.clear();
            inArg = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            if (exec[i + 1] == '%') cur += '%';
            // Only %% opens an argument here; a field code standing alone must not leave an empty
            // one behind.
            inArg = inArg || exec[i + 1] == '%';
            ++i;  // a field code stands for nothing here
        } else {
            cur += c;
            inArg = true;
        }
    }
    // The last argument has no blank after it to push it; one with an unclosed quote also ends
    // here.
    if (inArg) args.push_back(cur);
    return args;
}

// Gathers the keys first and fills link afterwards, since TryExec may come before or after Exec. A
// repeated key overwrites the earlier value, and localised keys such as Name[de] match none of the
// names. Without the main group or a usable Exec, link is left alone.
bool ReadDesktop(const std::string& data, TShellLink& link) {
    std::istringstream in(data);
    std::string line, group;
    std::string exec, name, comment, path, icon, tryExec;
    bool sawGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            group = line;
            sawGroup = sawGroup || group == "[Desktop Entry]";
            continue;
        }
        // Other groups, such as desktop actions, may carry their own Name and Exec, which must not
        // replace the main ones.
        if (group != "[Desktop Entry]") continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Unescaping follows the trimming, so a leading space written as \s survives.
        value = UnescapeValue(value);
        if (key == "Exec") exec = value;
        else if (key == "Name") name = value;
        else if (key == "Comment") comment = value;
        else if (key == "Path") path = value;
        else if (key == "Icon") icon = value;
        else if (key == "TryExec") tryExec = value;
    }
    if (!sawGroup) return false;
    auto args = SplitExec(exec);
    if (args.empty()) return false;
    // A launcher that runs its target through another program names that program in TryExec.
    size_t first = 0;
    // With TryExec=wine and Exec=wine /g/a.exe -x, Runner is wine, Target /g/a.exe and Arguments
    // -x. If nothing follows the program, it is itself the target.
    if (!tryExec.empty() && args.size() >= 2 && args.front() == tryExec) {
        link.Runner = tryExec;
        first = 1;
    }
    link.Target = args[first];
    link.Arguments.clear();
    for (size_t i = first + 1; i < args.size(); ++i) link.Arguments += (i > first + 1 ? " " : "") + args[i];
    link.Description = comment.empty() ? name : comment;
    link.WorkingDir = path;
    link.IconFile = icon;
    return true;
}

// ---- .lnk -------------------------------------------------------------------------------------

struct Reader {
    // A reference, so the data must outlive the Reader. Once ok turns false it stays false, which
    // lets callers make several reads and test it once at the end.
    const std::string& d;
    size_t pos = 0;
    bool ok = true;
    // Subtracting from the size, rather than adding n to pos, keeps a huge n from wrapping round.
    bool Has(size_t n) const { return ok && pos <= d.size() && d.size() - pos >= n; }
    uint32_t U(size_t at, int bytes) {
        if (at > d.size() || d.size() - at < size_t(bytes)) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        // Little-endian: the bytes 34 12 give 0x1234. U does not move pos; callers advance it
        // themselves.
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(d[at + size_t(i)]);
        return v;
    }
};


// A zero-terminated single-byte text at `at`, read as Latin-1.
std::string AnsiZ(const std::string& d, size_t at, size_t limit) {
    // A start at or beyond limit or the end of d gives an empty string.
    std::string out;
    for (size_t i = at; i < limit && i < d.size() && d[i] != '\0'; ++i) AppendUtf8(out, uint8_t(d[i]));
    return out;
}

// The parts of a link follow one another, and a flag bit tells whether each is present. pos must
// therefore pass every part that is there, even one whose content is not used, or the later
// strings are read from the wrong place.
bool ReadLnk(const std::string& d, TShellLink& link) {
    Reader r{d};
    // The first field is the header's own length, 0x4C = 76, which is also where the optional
    // parts start.
    if (r.U(0, 4) != 0x4C || d.size() < 76) return false;
    const uint32_t flags = r.U(20, 4);
    r.pos = 76;
    if (flags & 0x1) {  // target id list
        const uint32_t size = r.U(r.pos, 2);
        // The length does not count its own two bytes: a list of 20 bytes at 76 moves pos to 98.
        r.pos += 2 + size;
    }
    std::string target;
    if (flags & 0x2) {  // link info
        const size_t base = r.pos;
        const uint32_t size = r.U(base, 4);
        // This size does include its own field; 28 bytes just cover the last fixed field read
        // below, at offset 24.
        if (!r.ok || size < 28 || !r.Has(size)) return false;
        const size_t end = base + size;
        const uint32_t infoFlags = r.U(base + 8, 4);
        const uint32_t localOff = r.U(base + 16, 4);
        const uint32_t netOff = r.U(base + 20, 4);
        const uint32_t suffixOff = r.U(base + 24, 4);
        const std::string suffix = suffixOff ? AnsiZ(d, base + suffixOff, end) : std::string();
        if ((infoFlags & 0x2) && netOff) {
            const size_t net = base + netOff;
            // The share name's offset counts from the network block, while the other offsets count
            // from base.
            const uint32_t nameOff = r.U(net + 8, 4);
            const std::string share = AnsiZ(d, net + nameOff, end);
            // The share name has no closing backslash, so one goes in before a suffix: \\srv\games
            // and a.exe give \\srv\games\a.exe.
            target = share + (suffix.empty() ? "" : "\\" + suffix);
        } else if ((infoFlags & 0x1) && localOff) {
            target = AnsiZ(d, base + localOff, end) + suffix;
        }
        r.pos = end;
    }
    const bool unicode = flags & 0x80;
    auto readString = [&]() {
        std::string out;
        const uint32_t count = r.U(r.pos, 2);
        r.pos += 2;
        // The count is in characters, not bytes: 5 takes 10 bytes in a Unicode link.
        const size_t bytes = size_t(count) * (unicode ? 2 : 1);
        if (!r.Has(bytes)) {
            r.ok = false;
            return out;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (unicode) {
                uint32_t cp = r.U(r.pos, 2);
                r.pos += 2;
                if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < count) {
                    const uint32_t lo = r.U(r.pos, 2);
                    r.pos += 2;
                    ++i;
                    // Joins a surrogate pair, which uses up two of the counted units: D83D DE00
                    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                AppendUtf8(out, cp);
            } else {
                AppendUtf8(out, uint8_t(d[r.pos++]));
            }
        }
        return out;
    };
    std::string name, relative, workdir, args, icon;
    // The strings carry no tag, so these reads must stay in the file's order.
    if (flags & 0x04) name = readString();
    if (flags & 0x08) relative = readString();
    if (flags & 0x10) workdir = readString();
    if (flags & 0x20) args = readString();
    if (flags & 0x40) icon = readString();
    if (!r.ok) return false;
    // The relative path steps in when the link info gave no target; with neither, the link is
    // refused.
    link.Target = target.empty() ? relative : target;
    link.Arguments = args;
    link.Description = name;
    link.WorkingDir = workdir;
    link.IconFile = icon;
    return !link.Target.empty();
}

}  // namespace

bool ReadShellLink(const std::string& file, TShellLink& link) {
    bool ok = false;
    const std::string data = ReadAll(file, ok);
    if (!ok || data.empty()) return false;
    // An unreadable or empty file leaves the caller's link as it was; from here on its old content
    // is gone even if parsing fails.
    link = TShellLink{};
    // The explicit length is needed because the signature contains zero bytes.
    if (data.size() >= 4 && data.compare(0, 4, std::string("\x4C\0\0\0", 4)) == 0) return ReadLnk(data, link);
    return ReadDesktop(data, link);
}

// For example, a b$ becomes "a b\$", while 50% becomes 50%% without quotes. Each character that
// gets a backslash is also in reserved, so a backslash never appears outside quotes, where
// SplitExec would take it literally. An empty argument becomes a pair of quotes, or it would
// vanish.
std::string QuoteExecArgument(const std::string& arg) {
    static const char* reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string escaped;
    for (char c : arg) {
        if (c == '%') {
            escaped += "%%";
            continue;
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        escaped += c;
    }
    if (!arg.empty() && arg.find_first_of(reserved) == std::string::npos) return escaped;
    return "\"" + escaped + "\"";
}

bool WriteDesktopLauncher(const std::string& file, const TShellLink& link, const std::vector<std::string>& arguments) {
    std::string exec = QuoteExecArgument(link.Target);
    // Runner leads the line and is repeated as TryExec, the pair by which ReadDesktop recognises
    // it.
    if (!link.Runner.empty()) exec = QuoteExecArgument(link.Runner) + " " + exec;
    for (const auto& a : arguments) exec += " " + QuoteExecArgument(a);
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << EscapeValue(link.Description.empty() ? link.Target : link.Description) << "\n";
    if (!link.Runner.empty()) out << "TryExec=" << EscapeValue(link.Runner) << "\n";
    // The second layer: a dollar sign quoted as \$ is stored as \\$.
    out << "Exec=" << EscapeValue(exec) << "\n";
    if (!link.WorkingDir.empty()) out << "Path=" << EscapeValue(link.WorkingDir) << "\n";
    if (!link.IconFile.empty()) out << "Icon=" << EscapeValue(link.IconFile) << "\n";
    out << "Terminal=false\n";
    if (!WriteFileAtomically(file, out.str())) return false;
    // Desktop environments start only launchers marked executable.
    struct stat st {};
    // This comes after the write, which replaces the file. The outcome is not reported: a launcher
    // that was written counts as success.
    if (::stat(file.c_str(), &st) == 0) ::chmod(file.c_str(), ExecutableWhereReadable(st.st_mode));
    return true;
}

}  // namespace quor::os
