// devicesim's picture as svg_reader.py (a real XML parser) reads it.
#pragma once

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace svgread {

struct Picture {
    bool parsed = false;
    std::string error;                    // the parser's message
    std::map<std::string, size_t> points; // series class -> points over all its polylines
    std::map<std::string, size_t> marks;  // mark class -> how many
    std::vector<std::string> texts;
    bool has_text(const std::string &t) const {
        for (const std::string &s : texts) {
            if (s == t) return true;
        }
        return false;
    }
};

inline Picture read(const std::string &svg_path) {
    Picture p;
    // Both paths are wrapped in single quotes for the shell, and stderr is merged into the same
    // pipe, so the parser's own messages come back on the lines that fall through to error below.
    const std::string cmd = std::string("python3 '") + SVG_READER + "' '" + svg_path + "' 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) {
        p.error = "cannot run python3";
        return p;
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    const int status = pclose(f);
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        // A series line carries its count after the last space, so the class name may itself hold
        // spaces; each polyline of a class adds to one total, e.g. "series latency-capture 2500"
        // read twice gives 5000.
        if (line.rfind("series ", 0) == 0) {
            const size_t sp = line.rfind(' ');
            p.points[line.substr(7, sp - 7)] += std::stoul(line.substr(sp + 1));
        } else if (line.rfind("mark ", 0) == 0) {
            ++p.marks[line.substr(5)];
        } else if (line.rfind("text ", 0) == 0) {
            p.texts.push_back(line.substr(5));
        } else {
            // Any line that is not a series, mark or text line is kept, so a failed parse explains
            // itself when the caller prints error.
            p.error += line + "\n";
        }
    }
    // Only the script's exit status decides parsed; lines already gathered stay in the picture
    // either way.
    p.parsed = status == 0;
    return p;
}

}  // namespace svgread
