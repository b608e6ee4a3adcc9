#include "host/kernel/call_site.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace host {

namespace {

// Function symbols of one loaded object, from its ELF symbol table. dladdr
// alone only sees exported symbols, and test programs export none, so the
// object's full table is read once and kept.
struct SymbolTable {
    struct Symbol {
        uintptr_t start;
        uintptr_t size;
        bool weak;  // an inline function emitted out of line, a template
        std::string name;
    };
    std::vector<Symbol> symbols;  // sorted by start
    bool relative = false;        // addresses are offsets from the load base
};

// One read of the whole file: a test program is tens of megabytes, and every
// test's host reads it before its first report could need a name.
bool ReadFile(const char* path, std::vector<char>* bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamsize size = in.tellg();
    if (size < 0) return false;
    bytes->resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(bytes->data(), size));
}

std::unique_ptr<SymbolTable> LoadSymbols(const char* path) {
    auto table = std::make_unique<SymbolTable>();
    std::vector<char> file;
    if (!ReadFile(path, &file) || file.size() < sizeof(Elf64_Ehdr)) return table;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64)
        return table;
    table->relative = header->e_type == ET_DYN;
    if (header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > file.size()) return table;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
    for (int pass = 0; pass < 2 && table->symbols.empty(); ++pass) {
        // The full table first; the dynamic one when the object is stripped.
        uint32_t wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
        for (int i = 0; i < header->e_shnum; ++i) {
            const Elf64_Shdr& section = sections[i];
            if (section.sh_type != wanted || section.sh_link >= header->e_shnum) continue;
            const Elf64_Shdr& strings = sections[section.sh_link];
            if (section.sh_offset + section.sh_size > file.size() ||
                strings.sh_offset + strings.sh_size > file.size())
                continue;
            const auto* symbols =
                reinterpret_cast<const Elf64_Sym*>(file.data() + section.sh_offset);
            size_t count = section.sh_size / sizeof(Elf64_Sym);
            for (size_t s = 0; s < count; ++s) {
                const Elf64_Sym& symbol = symbols[s];
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
                if (symbol.st_name >= strings.sh_size) continue;
                const char* name = file.data() + strings.sh_offset + symbol.st_name;
                table->symbols.push_back({symbol.st_value, symbol.st_size,
                                          ELF64_ST_BIND(symbol.st_info) == STB_WEAK, name});
            }
        }
    }
    std::sort(table->symbols.begin(), table->symbols.end(),
              [](const SymbolTable::Symbol& a, const SymbolTable::Symbol& b) {
                  return a.start < b.start;
              });
    return table;
}

std::string Demangle(const std::string& name) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) return name;
    std::string text = demangled;
    std::free(demangled);
    // Drop the parameter list: the name is what a reader looks for.
    static const std::string kAnonymous = "(anonymous namespace)";
    static const std::string kCallOperator = "operator()";
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<' || c == '{') ++depth;
        if (c == '>' || c == '}') --depth;
        if (c != '(' || depth != 0) continue;
        if (text.compare(i, kAnonymous.size(), kAnonymous) == 0) {
            i += kAnonymous.size() - 1;
            continue;
        }
        if (i >= 8 && text.compare(i - 8, kCallOperator.size(), kCallOperator) == 0) {
            ++i;  // the "()" of the name itself
            continue;
        }
        if (i > 0) return text.substr(0, i);
    }
    return text;
}

struct Resolved {
    std::string name;  // empty when unknown
    uintptr_t offset = 0;
    bool weak = false;
};

class Symbolizer {
  public:
    Resolved Resolve(const void* address) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto cached = cache_.find(address);
        if (cached != cache_.end()) return cached->second;
        Resolved resolved = Lookup(address);
        cache_.emplace(address, resolved);
        return resolved;
    }

    // Asked at every allocation that may come from an inline helper: the
    // answer is read from the cache without copying the symbol's name.
    bool Weak(const void* address) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto cached = cache_.find(address);
            if (cached != cache_.end()) return cached->second.weak;
        }
        return Resolve(address).weak;
    }

  private:
    Resolved Lookup(const void* address) {
        Resolved resolved;
        Dl_info info{};
        if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return resolved;
        auto& table = tables_[info.dli_fname];
        if (!table) table = LoadSymbols(info.dli_fname);
        uintptr_t target = reinterpret_cast<uintptr_t>(address);
        if (table->relative) target -= reinterpret_cast<uintptr_t>(info.dli_fbase);
        auto after = std::upper_bound(
            table->symbols.begin(), table->symbols.end(), target,
            [](uintptr_t value, const SymbolTable::Symbol& s) { return value < s.start; });
        if (after != table->symbols.begin()) {
            const SymbolTable::Symbol& symbol = *(after - 1);
            if (target < symbol.start + std::max<uintptr_t>(symbol.size, 1)) {
                resolved.name = Demangle(symbol.name);
                resolved.offset = target - symbol.start;
                resolved.weak = symbol.weak;
                return resolved;
            }
        }
        if (info.dli_sname != nullptr) {
            resolved.name = Demangle(info.dli_sname);
            resolved.offset =
                reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_saddr);
        }
        return resolved;
    }

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<SymbolTable>> tables_;
    std::map<const void*, Resolved> cache_;
};

Symbolizer& TheSymbolizer() {
    static Symbolizer symbolizer;
    return symbolizer;
}

std::string Hex(uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string Format(const void* address, const Resolved& resolved) {
    if (resolved.name.empty()) return Hex(reinterpret_cast<uintptr_t>(address));
    return resolved.name + "+" + Hex(resolved.offset);
}

}  // namespace

CallSite CallSite::Capture(const void* caller, bool walk) {
    CallSite site;
    site.frames[0] = caller;
    // Walking the stack is dear; only a caller that is an inline helper
    // emitted out of line needs the frames above it.
    if (!walk || !TheSymbolizer().Weak(caller)) return site;
    void* stack[16];
    int depth = backtrace(stack, 16);
    for (int i = 0; i < depth; ++i) {
        if (stack[i] != caller) continue;
        for (int k = 1; k < kDepth && i + k < depth; ++k) site.frames[k] = stack[i + k];
        break;
    }
    return site;
}

std::string CallSite::Describe() const {
    if (frames[0] == nullptr) return "an unknown site";
    // The first caller that is not an inline helper emitted out of line names
    // the site; a return address points after the call, which is what the
    // offset shows (as a debugger's stack would).
    for (int i = 0; i < kDepth && frames[i] != nullptr; ++i) {
        Resolved resolved = TheSymbolizer().Resolve(frames[i]);
        if (!resolved.name.empty() && !resolved.weak) return Format(frames[i], resolved);
    }
    return DescribeCodeAddress(frames[0]);
}

bool CallSite::IsIn(const std::string& function) const {
    // A name inside a namespace matches by its last part as well.
    const std::string qualified = "::" + function;
    for (int i = 0; i < kDepth && frames[i] != nullptr; ++i) {
        std::string name = TheSymbolizer().Resolve(frames[i]).name;
        if (name == function) return true;
        if (name.size() > qualified.size() &&
            name.compare(name.size() - qualified.size(), qualified.size(), qualified) == 0)
            return true;
    }
    return false;
}

std::string DescribeCodeAddress(const void* address) {
    return Format(address, TheSymbolizer().Resolve(address));
}

}  // namespace host
