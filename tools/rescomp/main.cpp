// rescomp: compiles a resource script into a pack, the C++ source embedding it and a header
// of the script's named constants.
//   rescomp script.rc [-I dir]... [-D NAME[=VALUE]]... [--language 0x409]
//           [--pack out.bin] [--source out.cpp [--symbol name] [--library]]
//           [--header out.h [--namespace ns]] [--depfile out.d]
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/rescomp/compiler.h"

namespace {

// Binary mode keeps the pack's bytes and the line ends as given. A failed open sets the stream's
// fail state, in which write does nothing, so the one test at the end also reports a path that
// could not be opened.
bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

int Usage() {
  std::fprintf(stderr,
               "usage: rescomp script.rc [-I dir] [-D NAME[=VALUE]] [--language id] [--pack file]\n"
               "       [--source file [--symbol name] [--library]] [--header file [--namespace ns]]\n"
               "       [--depfile file]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rescomp::Options options;
  std::string script, packPath, sourcePath, symbol = "ProgramResourcePack", headerPath, ns,
                                             depfile;
  bool library = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advancing i here makes the loop skip the value. As the last argument an option gets an empty
    // string, which for an output path means the same as not giving it.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "-I") options.includeDirs.push_back(value());
    else if (a.rfind("-I", 0) == 0 && a.size() > 2) options.includeDirs.push_back(a.substr(2));
    else if (a == "-D" || (a.rfind("-D", 0) == 0 && a.size() > 2)) {
      const std::string d = a == "-D" ? value() : a.substr(2);
      // Only the first '=' splits: "A=1=2" defines A as "1=2", and a bare "A" defines it with an
      // empty value.
      const auto eq = d.find('=');
      options.defines.emplace_back(d.substr(0, eq), eq == std::string::npos ? "" : d.substr(eq + 1));
    } else if (a == "--language") {
      try {
        // Base 0 lets the prefix choose the radix, so 0x409 and 1033 give the same language. Text
        // that is no number makes stoul throw, which ends in the usage text.
        options.language = static_cast<std::uint16_t>(std::stoul(value(), nullptr, 0));
      } catch (const std::exception&) {
        return Usage();
      }
    } else if (a == "--pack") packPath = value();
    else if (a == "--source") sourcePath = value();
    else if (a == "--symbol") symbol = value();
    else if (a == "--library") library = true;
    else if (a == "--header") headerPath = value();
    else if (a == "--namespace") ns = value();
    else if (a == "--depfile") depfile = value();
    else if (!a.empty() && a[0] != '-' && script.empty()) script = a;
    else return Usage();
  }
  if (script.empty()) return Usage();
  try {
    const rescomp::Output out = rescomp::Compile(script, options);
    // WritePack takes its list by value and works on a copy, so out still serves the constants
    // header below. The pack is built even when no output is asked for.
    const std::vector<std::uint8_t> pack = rescomp::WritePack(out.resources);
    // Once a write fails, ok stays false and the short-circuit skips the writes after it.
    bool ok = true;
    if (!packPath.empty())
      ok = ok && WriteFile(packPath, std::string(pack.begin(), pack.end()));
    if (!sourcePath.empty()) ok = ok && WriteFile(sourcePath, rescomp::PackSource(pack, symbol, library));
    if (!headerPath.empty()) ok = ok && WriteFile(headerPath, rescomp::ConstantsHeader(out, ns));
    if (!depfile.empty()) {
      // The rule names one target: the source if written, else the pack, else the header.
      std::string target = !sourcePath.empty() ? sourcePath : !packPath.empty() ? packPath : headerPath;
      std::string d = target + ":";
      for (const std::string& dep : out.dependencies) {
        std::string esc;
        for (char c : dep) {
          if (c == ' ') esc += '\\';
          esc += c;
        }
        d += " " + esc;
      }
      ok = ok && WriteFile(depfile, d + "\n");
    }
    if (!ok) {
      std::fprintf(stderr, "rescomp: cannot write the output files\n");
      return 1;
    }
  } catch (const rescomp::Error& e) {
    // The message already starts with the script's file and line, so no program name is put before
    // it.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
