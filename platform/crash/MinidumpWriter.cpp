/*
 * Writes a minidump file describing the crashed process, built from a CrashSnapshot. Write
 * reserves the header and stream directory at the start of the file, then appends each stream
 * through Append at 8-byte aligned offsets: system info, threads with their stacks and register
 * contexts, the exception, a memory list, modules, the raw maps text, /proc/self/status and the
 * crash record. The loaded maps in m_maps are used for stack lookup, module grouping and build
 * ids. All scratch buffers come from m_arena.Take, and all file and system access goes through
 * SignalSafe. The directory is written near the end and the header last.
 */
#include "platform/crash/MinidumpWriter.h"

#include "platform/crash/SignalSafe.h"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/utsname.h>

namespace {

// The file's records, laid out as readers expect them (little-endian, 4-byte packing).
#pragma pack(push, 4)
struct RawLocation {
    // Byte count and file offset (rva) of a piece, as returned by Append.
    std::uint32_t size;
    std::uint32_t rva;
};
// Write sets directoryRva to sizeof(RawHeader) and leaves checksum and flags at zero.
struct RawHeader {
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t streamCount;
    std::uint32_t directoryRva;
    std::uint32_t checksum;
    std::uint32_t timeStamp;
    std::uint64_t flags;
};
// One entry per stream; all kStreamCount entries are reserved, and any the code never fills stay
// zero.
struct RawDirectory {
    std::uint32_t type;
    RawLocation location;
};
// An address range in the crashed process and where its copied bytes sit in the file.
struct RawMemory {
    std::uint64_t start;
    RawLocation memory;
};
// Write fills only id, stack and context; suspend count, priorities and teb stay zero.
struct RawThread {
    std::uint32_t id;
    std::uint32_t suspendCount;
    std::uint32_t priorityClass;
    std::uint32_t priority;
    std::uint64_t teb;
    RawMemory stack;
    RawLocation context;
};
// Write stores the signal number in code and the siginfo si_code in flags.
struct RawException {
    std::uint32_t threadId;
    std::uint32_t align;
    std::uint32_t code;
    std::uint32_t flags;
    std::uint64_t record;
    std::uint64_t address;
    std::uint32_t parameterCount;
    std::uint32_t align2;
    std::uint64_t parameters[15];
    RawLocation context;
};
struct RawSystemInfo {
    std::uint16_t architecture;
    std::uint16_t level;
    std::uint16_t revision;
    std::uint8_t processors;
    std::uint8_t productType;
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t build;
    std::uint32_t platform;
    std::uint32_t csdVersionRva;
    std::uint16_t suiteMask;
    std::uint16_t reserved;
    std::uint32_t vendor[3];
    std::uint32_t version;
    std::uint32_t features;
    std::uint32_t amdFeatures;
};
// WriteModules fills base, size, nameRva and, when a build id is found, codeView; everything else
// stays zero.
struct RawModule {
    std::uint64_t base;
    std::uint32_t size;
    std::uint32_t checksum;
    std::uint32_t timeStamp;
    std::uint32_t nameRva;
    std::uint32_t versionInfo[13];
    RawLocation codeView;
    RawLocation misc;
    std::uint32_t reserved[4];
};
// The x86-64 processor context.
struct RawContext {
    std::uint64_t home[6];
    std::uint32_t flags;
    std::uint32_t mxcsr;
    std::uint16_t cs, ds, es, fs, gs, ss;
    std::uint32_t eflags;
    std::uint64_t dr[6];
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t fxsave[512];
    std::uint8_t vector[26 * 16];
    std::uint64_t vectorControl;
    std::uint64_t debugControl;
    std::uint64_t lastBranchTo, lastBranchFrom, lastExceptionTo, lastExceptionFrom;
};
#pragma pack(pop)
// With 4-byte packing these sizes hold; a field change that alters a record's size fails the build
// instead of producing a file readers misparse.
static_assert(sizeof(RawHeader) == 32);
static_assert(sizeof(RawDirectory) == 12);
static_assert(sizeof(RawThread) == 48);
static_assert(sizeof(RawException) == 168);
static_assert(sizeof(RawSystemInfo) == 56);
static_assert(sizeof(RawModule) == 108);
static_assert(sizeof(RawContext) == 1232);

constexpr std::uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t kVersion = 0xA793;
constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201;
// OR-ed into RawContext.flags to mark which parts of the context are filled.
constexpr std::uint32_t kContextAmd64 = 0x00100000;
constexpr std::uint32_t kContextControl = 0x1, kContextInteger = 0x2, kContextSegments = 0x4, kContextFloat = 0x8;
// Tag written in front of the build id bytes in each module's codeView record.
constexpr std::uint32_t kCodeViewElf = 0x4270454C;  // "BpEL"
// Longer build ids are cut to this many bytes.
constexpr std::size_t kMaxBuildId = 64;
// A Write that gets past the thread buffers adds exactly this many streams.
constexpr int kStreamCount = 8;

// Fixed 4096-byte pages, e.g. 0x12345 becomes 0x12000.
std::uint64_t PageDown(std::uint64_t a) { return a & ~std::uint64_t{4095}; }

// Compares by length and then byte by byte, so no terminator is needed.
bool SameName(const MapEntry& a, const MapEntry& b) {
    if (a.nameLength != b.nameLength) return false;
    for (std::size_t i = 0; i < a.nameLength; ++i) {
        if (a.name[i] != b.name[i]) return false;
    }
    return true;
}

// Finds the GNU build id of the ELF image loaded at `base`, reading only memory the maps list
// as readable. Returns its length (0 when there is none).
std::size_t FindBuildId(const ProcMaps& maps, std::uint64_t base, std::uint8_t* out) {
    // Every read below is first checked against the maps, so a bad header cannot make this fault.
    if (!maps.Readable(base, sizeof(Elf64_Ehdr))) return 0;
    auto ehdr = reinterpret_cast<const Elf64_Ehdr*>(base);
    // Rejects non-ELF and 32-bit images and any unexpected program header entry size, since the
    // loops index the table as Elf64_Phdr.
    if (ehdr->e_ident[EI_MAG0] != ELFMAG0 || ehdr->e_ident[EI_MAG1] != ELFMAG1 || ehdr->e_ident[EI_MAG2] != ELFMAG2 ||
        ehdr->e_ident[EI_MAG3] != ELFMAG3 || ehdr->e_ident[EI_CLASS] != ELFCLASS64 || ehdr->e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    // e_phoff is taken as an offset from the image's load address.
    std::uint64_t phdrAt = base + ehdr->e_phoff;
    std::uint64_t phdrBytes = std::uint64_t{ehdr->e_phnum} * sizeof(Elf64_Phdr);
    if (ehdr->e_phoff == 0 || !maps.Readable(phdrAt, phdrBytes)) return 0;
    auto phdrs = reinterpret_cast<const Elf64_Phdr*>(phdrAt);
    // The load bias: where the first loadable segment's page landed minus where it asked to be.
    std::uint64_t bias = base;
    // E.g. a library at base 0x7f0000000000 whose first PT_LOAD has p_vaddr 0 gets bias
    // 0x7f0000000000; an executable linked at 0x400000 and loaded there gets bias 0.
    for (int i = 0; i < ehdr->e_phnum; ++i) {
        if (phdrs[i].p_type == PT_LOAD) {
            bias = base - PageDown(phdrs[i].p_vaddr);
            break;
        }
    }
    for (int i = 0; i < ehdr->e_phnum; ++i) {
        if (phdrs[i].p_type != PT_NOTE) continue;
        std::uint64_t at = bias + phdrs[i].p_vaddr;
        std::uint64_t end = at + phdrs[i].p_memsz;
        if (!maps.Readable(at, phdrs[i].p_memsz)) continue;
        // Each note is a header, then the name and the descriptor, each padded to 4 bytes. E.g.
        // namesz 4 and descsz 20: descAt = at + 12 + 4, next = descAt + 20 = at + 36.
        while (end - at >= sizeof(Elf64_Nhdr)) {
            auto note = reinterpret_cast<const Elf64_Nhdr*>(at);
            std::uint64_t nameAt = at + sizeof(Elf64_Nhdr);
            std::uint64_t descAt = nameAt + ((note->n_namesz + 3u) & ~3u);
            std::uint64_t next = descAt + ((note->n_descsz + 3u) & ~3u);
            // Stops a note that would run past the segment or wrap the address, so the walk always
            // moves forward.
            if (next > end || next <= at) break;
            auto name = reinterpret_cast<const char*>(nameAt);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && name[0] == 'G' && name[1] == 'N' &&
                name[2] == 'U' && name[3] == 0) {
                // Capped so the caller's buffer of kMaxBuildId bytes is enough.
                std::size_t n = note->n_descsz < kMaxBuildId ? note->n_descsz : kMaxBuildId;
                SignalSafe::Copy(out, reinterpret_cast<const void*>(descAt), n);
                return n;
            }
            at = next;
        }
    }
    return 0;
}

// UTF-8 to UTF-16; invalid bytes become U+FFFD. Returns the units written.
std::size_t ToUtf16(const char* s, std::size_t n, std::uint16_t* out, std::size_t capacity) {
    std::size_t w = 0;
    // w + 2 <= capacity leaves room for a surrogate pair, so at most capacity units are written.
    for (std::size_t i = 0; i < n && w + 2 <= capacity;) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
            len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            // Keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. E.g. 0xC3 0xA9 gives (0x03
            // << 6) | 0x29 = 0xE9.
            cp = c & (0x3F >> (len - 1));
            bool ok = i + len <= n;
            for (std::size_t k = 1; ok && k < len; ++k) {
                auto t = static_cast<unsigned char>(s[i + k]);
                ok = (t & 0xC0) == 0x80;
                cp = (cp << 6) | (t & 0x3F);
            }
            // On a bad or short sequence only the lead byte is consumed as U+FFFD, and decoding
            // resumes at the next byte.
            if (!ok || cp > 0x10FFFF) {
                cp = 0xFFFD;
                len = 1;
            }
        }
        i += len;
        // E.g. U+1F600: 0xF600 remains, giving high unit 0xD800 + 0x3D = 0xD83D and low unit
        // 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[w++] = static_cast<std::uint16_t>(0xD800 + (cp >> 10));
            out[w++] = static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[w++] = static_cast<std::uint16_t>(cp);
        }
    }
    return w;
}

// Reads digits up to a dot and steps past that dot. E.g. "6.8.0-45-generic" gives 6, 8, then 0,
// stopping at '-'. A part with no digits gives 0.
std::uint32_t ParseVersionPart(const char*& p) {
    std::uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<std::uint32_t>(*p++ - '0');
    if (*p == '.') ++p;
    return v;
}

}  // namespace

// Writes at m_end, returns that offset and size, then rounds m_end up to 8. E.g. m_end 300 with
// size 6 returns rva 300 and leaves m_end at 312.
MinidumpWriter::Location MinidumpWriter::Append(const void* data, std::size_t size) noexcept {
    Location where;
    where.rva = static_cast<std::uint32_t>(m_end);
    where.size = static_cast<std::uint32_t>(size);
    // size 0 writes nothing but still returns the current offset, which WriteFile uses for an
    // empty stream.
    if (size && !SignalSafe::WriteAt(m_fd, data, size, m_end)) {
        // Keep the layout: whatever could not be copied reads back as zeros.
        static const char kZeros[4096] = {};
        for (std::size_t done = 0; done < size;) {
            std::size_t n = size - done < sizeof kZeros ? size - done : sizeof kZeros;
            if (!SignalSafe::WriteAt(m_fd, kZeros, n, m_end + done)) {
                // m_end still advances below, so later offsets stay consistent; the failure
                // surfaces only as Write's result.
                m_failed = true;
                break;
            }
            done += n;
        }
    }
    m_end += size;
    m_end = (m_end + 7) & ~std::uint64_t{7};
    return where;
}

// A string record is a 32-bit byte length without the terminator, then the UTF-16 units and a zero
// unit. If the arena is exhausted, an empty record (length 0 plus one zero unit, 6 bytes) is
// written instead.
MinidumpWriter::Location MinidumpWriter::AppendString(const char* utf8, std::size_t length) noexcept {
    constexpr std::size_t kUnits = 4096;
    // 4 bytes of length plus kUnits + 1 units, so the terminator still fits when ToUtf16 fills all
    // kUnits.
    auto buffer = static_cast<std::uint32_t*>(m_arena.Take(4 + (kUnits + 1) * 2, 4));
    if (!buffer) {
        std::uint32_t empty[2] = {0, 0};
        return Append(empty, 6);
    }
    auto units = reinterpret_cast<std::uint16_t*>(buffer + 1);
    std::size_t n = ToUtf16(utf8, length, units, kUnits);
    units[n] = 0;
    // E.g. "ab": n = 2, length field 4, and 4 + 6 = 10 bytes are appended.
    buffer[0] = static_cast<std::uint32_t>(n * 2);
    return Append(buffer, 4 + (n + 1) * 2);
}

MinidumpWriter::Location MinidumpWriter::WriteSystemInfo(const CrashSnapshot& crash) noexcept {
    RawSystemInfo info;
    SignalSafe::Zero(&info, sizeof info);
    info.architecture = kArchitectureAmd64;
    info.platform = kPlatformLinux;
    // Clamped to 1..255 to fit the one-byte field.
    info.processors = static_cast<std::uint8_t>(crash.processors > 255 ? 255 : crash.processors < 1 ? 1 : crash.processors);
    unsigned a = 0, b = 0, c = 0, d = 0;
    // CPUID leaf 0 returns the vendor text in EBX, EDX, ECX order.
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        info.vendor[0] = b;
        info.vendor[1] = d;
        info.vendor[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        info.version = a;
        info.features = d;
        // E.g. EAX 0x000906EA: family 6, model 0xE with extended model 9 gives 0x9E, stepping 0xA,
        // so revision is 0x9E0A.
        unsigned family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
        if (family == 0xF) family += (a >> 20) & 0xFF;
        if (family == 0x6 || family >= 0xF) model |= ((a >> 16) & 0xF) << 4;
        info.level = static_cast<std::uint16_t>(family);
        info.revision = static_cast<std::uint16_t>((model << 8) | (a & 0xF));
    }
    if (__get_cpuid(0x80000001, &a, &b, &c, &d)) info.amdFeatures = b;

    struct utsname uts;
    SignalSafe::Zero(&uts, sizeof uts);
    // If the call fails, uts stays zeroed: the version parts parse to 0 and the text holds only
    // separators.
    SignalSafe::Call(SYS_uname, reinterpret_cast<long>(&uts));
    const char* p = uts.release;
    info.major = ParseVersionPart(p);
    info.minor = ParseVersionPart(p);
    info.build = ParseVersionPart(p);
    // Room for all four fields plus their separators.
    char csd[sizeof uts.sysname + sizeof uts.release + sizeof uts.version + sizeof uts.machine + 8];
    SignalSafe::Text text(csd, sizeof csd);
    text.Add(uts.sysname).Add(' ').Add(uts.release).Add(' ').Add(uts.version).Add(' ').Add(uts.machine);
    // The string is appended before the info record, which then points back to it.
    info.csdVersionRva = AppendString(text.Str(), text.Size()).rva;
    return Append(&info, sizeof info);
}

// Builds the crashing thread's context from the signal's ucontext. ds, es and ss stay zero because
// only cs, gs and fs are unpacked.
MinidumpWriter::Location MinidumpWriter::WriteContext(const ucontext_t* uc) noexcept {
    auto ctx = static_cast<RawContext*>(m_arena.Take(sizeof(RawContext)));
    if (!ctx) return Location();
    SignalSafe::Zero(ctx, sizeof *ctx);
    ctx->flags = kContextAmd64 | kContextControl | kContextInteger | kContextSegments | kContextFloat;
    const greg_t* g = uc->uc_mcontext.gregs;
    auto r = [&](int i) { return static_cast<std::uint64_t>(g[i]); };
    ctx->rax = r(REG_RAX), ctx->rbx = r(REG_RBX), ctx->rcx = r(REG_RCX), ctx->rdx = r(REG_RDX);
    ctx->rsi = r(REG_RSI), ctx->rdi = r(REG_RDI), ctx->rbp = r(REG_RBP), ctx->rsp = r(REG_RSP);
    ctx->r8 = r(REG_R8), ctx->r9 = r(REG_R9), ctx->r10 = r(REG_R10), ctx->r11 = r(REG_R11);
    ctx->r12 = r(REG_R12), ctx->r13 = r(REG_R13), ctx->r14 = r(REG_R14), ctx->r15 = r(REG_R15);
    ctx->rip = r(REG_RIP);
    ctx->eflags = static_cast<std::uint32_t>(r(REG_EFL));
    std::uint64_t segments = r(REG_CSGSFS);
    ctx->cs = static_cast<std::uint16_t>(segments);
    ctx->gs = static_cast<std::uint16_t>(segments >> 16);
    ctx->fs = static_cast<std::uint16_t>(segments >> 32);
    // Without saved FP state, fxsave and mxcsr stay zero.
    if (uc->uc_mcontext.fpregs) {
        SignalSafe::Copy(ctx->fxsave, uc->uc_mcontext.fpregs, sizeof ctx->fxsave);
        ctx->mxcsr = uc->uc_mcontext.fpregs->mxcsr;
    }
    return Append(ctx, sizeof *ctx);
}

// Builds a context from a suspended thread's saved registers, which carry all six segment
// registers and the FP state.
MinidumpWriter::Location MinidumpWriter::WriteContext(const ThreadRegisters& thread) noexcept {
    auto ctx = static_cast<RawContext*>(m_arena.Take(sizeof(RawContext)));
    if (!ctx) return Location();
    SignalSafe::Zero(ctx, sizeof *ctx);
    ctx->flags = kContextAmd64 | kContextControl | kContextInteger | kContextSegments | kContextFloat;
    const user_regs_struct& r = thread.regs;
    ctx->rax = r.rax, ctx->rbx = r.rbx, ctx->rcx = r.rcx, ctx->rdx = r.rdx;
    ctx->rsi = r.rsi, ctx->rdi = r.rdi, ctx->rbp = r.rbp, ctx->rsp = r.rsp;
    ctx->r8 = r.r8, ctx->r9 = r.r9, ctx->r10 = r.r10, ctx->r11 = r.r11;
    ctx->r12 = r.r12, ctx->r13 = r.r13, ctx->r14 = r.r14, ctx->r15 = r.r15;
    ctx->rip = r.rip;
    ctx->eflags = static_cast<std::uint32_t>(r.eflags);
    ctx->cs = static_cast<std::uint16_t>(r.cs), ctx->ss = static_cast<std::uint16_t>(r.ss);
    ctx->ds = static_cast<std::uint16_t>(r.ds), ctx->es = static_cast<std::uint16_t>(r.es);
    ctx->fs = static_cast<std::uint16_t>(r.fs), ctx->gs = static_cast<std::uint16_t>(r.gs);
    // The first 512 bytes of fpregs are copied as the fxsave image.
    SignalSafe::Copy(ctx->fxsave, &thread.fpregs, sizeof ctx->fxsave);
    ctx->mxcsr = thread.fpregs.mxcsr;
    return Append(ctx, sizeof *ctx);
}

// Copies the stack around sp and sets *start to its first copied address; *start stays 0 when
// nothing is written. If sp's mapping is missing or unreadable, the nearest readable mapping that
// starts within 64 KiB above sp is used.
MinidumpWriter::Location MinidumpWriter::WriteStack(std::uint64_t sp, std::uint64_t* start) noexcept {
    *start = 0;
    const MapEntry* stack = m_maps.Find(sp);
    if (!stack || !stack->readable) {
        // A thread that overflowed its stack faults with the pointer in the guard below it
        // (unmapped for the main thread, a PROT_NONE mapping for other threads).
        stack = nullptr;
        for (std::size_t i = 0; i < m_maps.Count(); ++i) {
            const MapEntry& e = m_maps.Entries()[i];
            if (e.readable && e.start > sp && e.start - sp <= 64 * 1024 && (!stack || e.start < stack->start)) stack = &e;
        }
    }
    if (!stack || !stack->readable) return Location();
    // From just below the stack pointer (the red zone) to the top, at most kMaxStackBytes.
    std::uint64_t from = sp > 128 ? PageDown(sp - 128) : 0;
    if (from < stack->start) from = stack->start;
    std::uint64_t to = stack->end;
    if (to - from > kMaxStackBytes) to = from + kMaxStackBytes;
    *start = from;
    return Append(reinterpret_cast<const void*>(from), static_cast<std::size_t>(to - from));
}

// Groups file mappings into modules and writes a count followed by the module records.
MinidumpWriter::Location MinidumpWriter::WriteModules() noexcept {
    const std::size_t count = m_maps.Count();
    // A module needs at least one mapping, so n never exceeds count.
    auto modules = static_cast<RawModule*>(m_arena.Take((count + 1) * sizeof(RawModule), 8));
    auto buildId = static_cast<std::uint8_t*>(m_arena.Take(4 + kMaxBuildId, 4));
    if (!modules || !buildId) {
        std::uint32_t none = 0;
        return Append(&none, sizeof none);
    }
    std::uint32_t n = 0;
    const MapEntry* e = m_maps.Entries();
    for (std::size_t i = 0; i < count; ++i) {
        // A module starts with its file's mapping at offset 0 and runs over the following
        // mappings of the same file.
        if (e[i].nameLength == 0 || e[i].name[0] != '/' || e[i].offset != 0) continue;
        // A mapping right after a contiguous mapping of the same file continues that file's module
        // rather than starting a new one.
        if (i > 0 && SameName(e[i - 1], e[i]) && e[i - 1].end == e[i].start) continue;
        std::uint64_t end = e[i].end;
        bool code = e[i].executable;
        // E.g. a library mapped r--p at offset 0, then r-xp, r--p and rw-p, becomes one module
        // from the first start to the last end. An anonymous mapping starting exactly at end is
        // stepped over without changing end.
        for (std::size_t k = i + 1; k < count; ++k) {
            if (!SameName(e[i], e[k])) {
                // Anonymous bss right after a file's data belongs to it.
                if (e[k].nameLength == 0 && e[k].start == end) continue;
                break;
            }
            end = e[k].end;
            code = code || e[k].executable;
        }
        if (!code) continue;  // data files mapped into memory are not modules
        RawModule& m = modules[n++];
        SignalSafe::Zero(&m, sizeof m);
        m.base = e[i].start;
        m.size = static_cast<std::uint32_t>(end - e[i].start);
        m.nameRva = AppendString(e[i].name, e[i].nameLength).rva;
        // The id is read into buildId + 4 so the tag can sit in front. The one buffer serves every
        // module, since Append has written it out before the next use.
        std::size_t idLength = FindBuildId(m_maps, e[i].start, buildId + 4);
        if (idLength) {
            std::uint32_t signature = kCodeViewElf;
            SignalSafe::Copy(buildId, &signature, 4);
            Location cv = Append(buildId, 4 + idLength);
            m.codeView = {cv.size, cv.rva};
        }
    }
    // Count and records in one piece: the records follow the count without padding.
    auto list = static_cast<std::uint8_t*>(m_arena.Take(4 + n * sizeof(RawModule), 8));
    if (!list) {
        std::uint32_t none = 0;
        return Append(&none, sizeof none);
    }
    SignalSafe::Copy(list, &n, 4);
    SignalSafe::Copy(list + 4, modules, n * sizeof(RawModule));
    return Append(list, 4 + n * sizeof(RawModule));
}

// Reads at most 256 KiB of the file. If the arena is exhausted or the open fails, the stream is
// empty (size 0).
MinidumpWriter::Location MinidumpWriter::WriteFile(const char* path) noexcept {
    constexpr std::size_t kMax = 256 * 1024;
    auto buffer = static_cast<char*>(m_arena.Take(kMax, 1));
    if (!buffer) return Append(nullptr, 0);
    int fd = SignalSafe::Open(path, O_RDONLY);
    if (fd < 0) return Append(nullptr, 0);
    std::size_t n = SignalSafe::ReadAll(fd, buffer, kMax);
    SignalSafe::Close(fd);
    return Append(buffer, n);
}

// The record prepared at installation, then the crashing thread, the signal and any assertion
// text. If no buffer is available, only the prepared record is written.
MinidumpWriter::Location MinidumpWriter::WriteRecord(const CrashSnapshot& crash) noexcept {
    constexpr std::size_t kMax = 8192;
    auto buffer = static_cast<char*>(m_arena.Take(kMax, 1));
    if (!buffer) return Append(crash.recordText, crash.recordSize);
    SignalSafe::Text text(buffer, kMax);
    text.Add(crash.recordText, crash.recordSize);
    text.Add("crash_thread=").Number(crash.threadId).Add("\nsignal=").Number(crash.signal).Add('\n');
    if (crash.assertionText) text.Add("assertion:\n").Add(crash.assertionText);
    return Append(text.Str(), text.Size());
}

bool MinidumpWriter::Write(const CrashSnapshot& crash) noexcept {
    // Loaded first because WriteStack, WriteModules, FindBuildId and the maps stream all read it.
    m_maps.Load(m_arena);
    RawDirectory directory[kStreamCount];
    SignalSafe::Zero(directory, sizeof directory);
    // Streams start after the header and the full directory: 32 + 8 * 12 = 128.
    m_end = sizeof(RawHeader) + sizeof directory;
    int streams = 0;
    auto add = [&](std::uint32_t type, Location where) {
        directory[streams].type = type;
        directory[streams].location = {where.size, where.rva};
        ++streams;
    };

    add(MinidumpStream::kSystemInfo, WriteSystemInfo(crash));

    // The crashing thread first, then every other thread that could be stopped.
    const std::size_t most = 1 + crash.otherCount;
    auto threads = static_cast<std::uint8_t*>(m_arena.Take(4 + most * sizeof(RawThread), 8));
    auto ranges = static_cast<std::uint8_t*>(m_arena.Take(4 + most * sizeof(RawMemory), 8));
    // Returning here leaves the file with neither directory nor header.
    if (!threads || !ranges) return false;
    std::uint32_t threadCount = 0, rangeCount = 0;
    auto addThread = [&](int id, Location context, std::uint64_t sp) {
        std::uint64_t stackStart = 0;
        Location stack = WriteStack(sp, &stackStart);
        RawThread t;
        SignalSafe::Zero(&t, sizeof t);
        t.id = static_cast<std::uint32_t>(id);
        t.stack = {stackStart, {stack.size, stack.rva}};
        t.context = {context.size, context.rva};
        SignalSafe::Copy(threads + 4 + threadCount++ * sizeof(RawThread), &t, sizeof t);
        // A thread whose stack could not be copied gets no memory range, so the range list can be
        // shorter than the thread list.
        if (stack.size) {
            RawMemory range = {stackStart, {stack.size, stack.rva}};
            SignalSafe::Copy(ranges + 4 + rangeCount++ * sizeof(RawMemory), &range, sizeof range);
        }
    };
    Location context = WriteContext(crash.context);
    // crash.context is dereferenced unchecked: callers must pass a non-null context.
    addThread(crash.threadId, context, static_cast<std::uint64_t>(crash.context->uc_mcontext.gregs[REG_RSP]));
    for (std::size_t i = 0; i < crash.otherCount; ++i) {
        const ThreadRegisters& other = crash.others[i];
        if (other.valid) addThread(other.threadId, WriteContext(other), other.regs.rsp);
    }
    SignalSafe::Copy(threads, &threadCount, 4);
    SignalSafe::Copy(ranges, &rangeCount, 4);
    add(MinidumpStream::kThreadList, Append(threads, 4 + threadCount * sizeof(RawThread)));

    RawException exception;
    SignalSafe::Zero(&exception, sizeof exception);
    exception.threadId = static_cast<std::uint32_t>(crash.threadId);
    exception.code = static_cast<std::uint32_t>(crash.signal);
    // These signals carry a fault address; SIGABRT does not.
    bool faultAddress = crash.signal == SIGSEGV || crash.signal == SIGBUS || crash.signal == SIGILL || crash.signal == SIGFPE;
    if (crash.info) {
        exception.flags = static_cast<std::uint32_t>(crash.info->si_code);
        // A signal sent by kill() carries the sender, not an address.
        faultAddress = faultAddress && crash.info->si_code > 0;
        if (faultAddress) exception.address = reinterpret_cast<std::uint64_t>(crash.info->si_addr);
    }
    // Without a fault address, the instruction pointer is recorded instead.
    if (!faultAddress) exception.address = static_cast<std::uint64_t>(crash.context->uc_mcontext.gregs[REG_RIP]);
    exception.context = {context.size, context.rva};
    add(MinidumpStream::kException, Append(&exception, sizeof exception));

    add(MinidumpStream::kMemoryList, Append(ranges, 4 + rangeCount * sizeof(RawMemory)));
    add(MinidumpStream::kModuleList, WriteModules());
    add(MinidumpStream::kLinuxMaps, Append(m_maps.Text(), m_maps.TextSize()));
    add(MinidumpStream::kLinuxProcStatus, WriteFile("/proc/self/status"));
    add(MinidumpStream::kCrashRecord, WriteRecord(crash));

    RawHeader header;
    SignalSafe::Zero(&header, sizeof header);
    header.signature = kSignature;
    header.version = kVersion;
    header.streamCount = static_cast<std::uint32_t>(streams);
    header.directoryRva = sizeof(RawHeader);
    header.timeStamp = static_cast<std::uint32_t>(SignalSafe::WallSeconds());
    // The directory is written over the space reserved at the start, right after the header.
    bool ok = SignalSafe::WriteAt(m_fd, directory, sizeof directory, sizeof(RawHeader));
    // The header last: a file cut short by a second fault has no valid signature.
    ok = ok && SignalSafe::WriteAt(m_fd, &header, sizeof header, 0);
    return ok && !m_failed;
}
