/*
 * Reads the few ELF facts the analyzer needs from an already open descriptor. readElf sets up
 * libelf once, opens a handle over the descriptor and takes the machine from the header. It then
 * walks the section headers for debug info and DT_NEEDED entries, and the program headers for the
 * interpreter, whose bytes it reads straight from the descriptor with pread. ElfHandle ties
 * elf_end to scope, so every early return in readElf releases the handle. elfMachineName maps a
 * machine number to its constant name and falls back to the decimal number.
 */
#include "pkg/analyzer/elf_reader.hpp"

#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <string_view>
#include <utility>

namespace ostrel::analyzer {
namespace {

// Upper bound on the interpreter bytes read, so a PT_INTERP with a huge p_filesz cannot force a
// huge allocation; longer contents are cut to this length.
constexpr std::size_t kMaxInterpreter = 4096;

// elf_version must precede any other libelf call; the function-local static runs it once and gives
// every later caller the same result.
bool initLibelf() {
  static const bool ok = elf_version(EV_CURRENT) != EV_NONE;
  return ok;
}

// Holds the handle for the rest of readElf so elf_end runs on every return path after elf_begin.
struct ElfHandle {
  Elf* elf;
  ~ElfHandle() { elf_end(elf); }
};

void readSections(Elf* elf, ElfFacts& facts) {
  std::size_t shstrndx = 0;
  // When the section-name string table index cannot be found, every name stays null and
  // hasDebugInfo stays false.
  bool names = elf_getshdrstrndx(elf, &shstrndx) == 0;
  bool dynamicSeen = false;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) continue;
    const char* name = names ? elf_strptr(elf, shstrndx, shdr.sh_name) : nullptr;
    // A .debug_info section of size zero does not count as debug information.
    if (name != nullptr && std::strcmp(name, ".debug_info") == 0 && shdr.sh_size != 0) facts.hasDebugInfo = true;
    // Only the first dynamic section is parsed, but the loop keeps going so the .debug_info test
    // still sees every section.
    if (shdr.sh_type != SHT_DYNAMIC || dynamicSeen) continue;
    dynamicSeen = true;  // only the first dynamic section counts
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    // On-disk size of one dynamic entry for the file's class, for example 16 bytes for ELFCLASS64;
    // zero is skipped because it would divide below.
    std::size_t entSize = gelf_fsize(elf, ELF_T_DYN, 1, EV_CURRENT);
    if (entSize == 0) continue;
    // Example: a 480-byte dynamic section of 16-byte entries gives 30 entries, and reading stops
    // earlier at the DT_NULL terminator.
    for (std::size_t i = 0; i < data->d_size / entSize; ++i) {
      GElf_Dyn dyn;
      if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr) break;
      if (dyn.d_tag == DT_NULL) break;
      if (dyn.d_tag != DT_NEEDED) continue;
      // The dynamic section's sh_link names its string table and d_val is an offset into it; an
      // offset that cannot be resolved gives null and the entry is dropped.
      const char* lib = elf_strptr(elf, shdr.sh_link, dyn.d_un.d_val);
      if (lib != nullptr) facts.needed.emplace_back(lib);
    }
  }
}

// Only the first PT_INTERP is used; any failure leaves facts.interpreter empty.
void readInterpreter(Elf* elf, int fd, ElfFacts& facts) {
  std::size_t count = 0;
  // A failed program header count means no interpreter rather than a failed read.
  if (elf_getphdrnum(elf, &count) != 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr || phdr.p_type != PT_INTERP) continue;
    // The buffer is min(p_filesz, 4096) bytes.
    std::string text(static_cast<std::size_t>(std::min<GElf_Xword>(phdr.p_filesz, kMaxInterpreter)), '\0');
    // pread reads at p_offset without moving the descriptor's own offset; a short read or an error
    // leaves the interpreter unset.
    ssize_t n = ::pread(fd, text.data(), text.size(), static_cast<off_t>(phdr.p_offset));
    if (n != static_cast<ssize_t>(text.size())) return;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Trailing NULs have already been stripped, so "/lib/ld.so\0" is stored as "/lib/ld.so".
    facts.interpreter = std::move(text);
    return;
  }
}

}  // namespace

// Fails only on libelf setup, a non-ELF kind or an unreadable header; after that, section and
// program header problems just leave fields at their defaults.
std::optional<ElfFacts> readElf(int fd) {
  if (!initLibelf()) return std::nullopt;
  // ELF_C_READ_MMAP lets libelf map the file read-only instead of copying it.
  ElfHandle h{elf_begin(fd, ELF_C_READ_MMAP, nullptr)};
  // elf_kind rejects archives and non-ELF data, which gives nullopt.
  if (h.elf == nullptr || elf_kind(h.elf) != ELF_K_ELF) return std::nullopt;
  GElf_Ehdr ehdr;
  if (gelf_getehdr(h.elf, &ehdr) == nullptr) return std::nullopt;
  ElfFacts facts;
  facts.machine = ehdr.e_machine;
  readSections(h.elf, facts);
  readInterpreter(h.elf, fd, facts);
  return facts;
}

// Scans the table from the start and returns the first entry whose value matches; an unknown
// number comes back in decimal, for example 0x7fff gives "32767".
std::string elfMachineName(std::uint16_t machine) {
  // The entries are not in value order, so the lookup has to stay a linear scan unless the table
  // is sorted first.
  static constexpr std::pair<std::uint16_t, std::string_view> kNames[] = {
{0, "EM_NONE"}, {0x9026, "EM_ALPHA"}, {1, "EM_M32"}, {2, "EM_SPARC"}, 
{3, "EM_386"}, {4, "EM_68K"}, {5, "EM_88K"}, {6, "EM_IAMCU"}, 
{7, "EM_860"}, {8, "EM_MIPS"}, {9, "EM_S370"}, {10, "EM_MIPS_RS3_LE"}, 
{15, "EM_PARISC"}, {17, "EM_VPP500"}, {18, "EM_SPARC32PLUS"}, {19, "EM_960"}, 
{20, "EM_PPC"}, {21, "EM_PPC64"}, {22, "EM_S390"}, {23, "EM_SPU"}, 
{36, "EM_V800"}, {37, "EM_FR20"}, {38, "EM_RH32"}, {39, "EM_RCE"}, 
{40, "EM_ARM"}, {41, "EM_FAKE_ALPHA"}, {42, "EM_SH"}, {43, "EM_SPARCV9"}, 
{44, "EM_TRICORE"}, {45, "EM_ARC"}, {46, "EM_H8_300"}, {47, "EM_H8_300H"}, 
{48, "EM_H8S"}, {49, "EM_H8_500"}, {50, "EM_IA_64"}, {51, "EM_MIPS_X"}, 
{52, "EM_COLDFIRE"}, {53, "EM_68HC12"}, {54, "EM_MMA"}, {55, "EM_PCP"}, 
{56, "EM_NCPU"}, {57, "EM_NDR1"}, {58, "EM_STARCORE"}, {59, "EM_ME16"}, 
{60, "EM_ST100"}, {61, "EM_TINYJ"}, {62, "EM_X86_64"}, {63, "EM_PDSP"}, 
{64, "EM_PDP10"}, {65, "EM_PDP11"}, {66, "EM_FX66"}, {67, "EM_ST9PLUS"}, 
{68, "EM_ST7"}, {69, "EM_68HC16"}, {70, "EM_68HC11"}, {71, "EM_68HC08"}, 
{72, "EM_68HC05"}, {73, "EM_SVX"}, {74, "EM_ST19"}, {75, "EM_VAX"}, 
{76, "EM_CRIS"}, {77, "EM_JAVELIN"}, {78, "EM_FIREPATH"}, {79, "EM_ZSP"}, 
{80, "EM_MMIX"}, {81, "EM_HUANY"}, {82, "EM_PRISM"}, {83, "EM_AVR"}, 
{84, "EM_FR30"}, {85, "EM_D10V"}, {86, "EM_D30V"}, {87, "EM_V850"}, 
{88, "EM_M32R"}, {89, "EM_MN10300"}, {90, "EM_MN10200"}, {91, "EM_PJ"}, 
{92, "EM_OPENRISC"}, {93, "EM_ARC_COMPACT"}, {94, "EM_XTENSA"}, {95, "EM_VIDEOCORE"}, 
{96, "EM_TMM_GPP"}, {97, "EM_NS32K"}, {98, "EM_TPC"}, {99, "EM_SNP1K"}, 
{100, "EM_ST200"}, {101, "EM_IP2K"}, {102, "EM_MAX"}, {103, "EM_CR"}, 
{104, "EM_F2MC16"}, {105, "EM_MSP430"}, {106, "EM_BLACKFIN"}, {107, "EM_SE_C33"}, 
{108, "EM_SEP"}, {109, "EM_ARCA"}, {110, "EM_UNICORE"}, {111, "EM_EXCESS"}, 
{112, "EM_DXP"}, {113, "EM_ALTERA_NIOS2"}, {114, "EM_CRX"}, {115, "EM_XGATE"}, 
{116, "EM_C166"}, {117, "EM_M16C"}, {118, "EM_DSPIC30F"}, {119, "EM_CE"}, 
{120, "EM_M32C"}, {131, "EM_TSK3000"}, {132, "EM_RS08"}, {133, "EM_SHARC"}, 
{134, "EM_ECOG2"}, {135, "EM_SCORE7"}, {136, "EM_DSP24"}, {137, "EM_VIDEOCORE3"}, 
{138, "EM_LATTICEMICO32"}, {139, "EM_SE_C17"}, {140, "EM_TI_C6000"}, {141, "EM_TI_C2000"}, 
{142, "EM_TI_C5500"}, {143, "EM_TI_ARP32"}, {144, "EM_TI_PRU"}, {160, "EM_MMDSP_PLUS"}, 
{161, "EM_CYPRESS_M8C"}, {162, "EM_R32C"}, {163, "EM_TRIMEDIA"}, {164, "EM_QDSP6"}, 
{165, "EM_8051"}, {166, "EM_STXP7X"}, {167, "EM_NDS32"}, {168, "EM_ECOG1X"}, 
{169, "EM_MAXQ30"}, {170, "EM_XIMO16"}, {171, "EM_MANIK"}, {172, "EM_CRAYNV2"}, 
{173, "EM_RX"}, {174, "EM_METAG"}, {175, "EM_MCST_ELBRUS"}, {176, "EM_ECOG16"}, 
{177, "EM_CR16"}, {178, "EM_ETPU"}, {179, "EM_SLE9X"}, {180, "EM_L10M"}, 
{181, "EM_K10M"}, {183, "EM_AARCH64"}, {185, "EM_AVR32"}, {186, "EM_STM8"}, 
{187, "EM_TILE64"}, {188, "EM_TILEPRO"}, {189, "EM_MICROBLAZE"}, {190, "EM_CUDA"}, 
{191, "EM_TILEGX"}, {192, "EM_CLOUDSHIELD"}, {193, "EM_COREA_1ST"}, {194, "EM_COREA_2ND"}, 
{195, "EM_ARCV2"}, {196, "EM_OPEN8"}, {197, "EM_RL78"}, {198, "EM_VIDEOCORE5"}, 
{199, "EM_78KOR"}, {200, "EM_56800EX"}, {201, "EM_BA1"}, {202, "EM_BA2"}, 
{203, "EM_XCORE"}, {204, "EM_MCHP_PIC"}, {205, "EM_INTELGT"}, {210, "EM_KM32"}, 
{211, "EM_KMX32"}, {212, "EM_EMX16"}, {213, "EM_EMX8"}, {214, "EM_KVARC"}, 
{215, "EM_CDP"}, {216, "EM_COGE"}, {217, "EM_COOL"}, {218, "EM_NORC"}, 
{219, "EM_CSR_KALIMBA"}, {220, "EM_Z80"}, {221, "EM_VISIUM"}, {222, "EM_FT32"}, 
{223, "EM_MOXIE"}, {224, "EM_AMDGPU"}, {243, "EM_RISCV"}, {247, "EM_BPF"}, 
{252, "EM_CSKY"}, {258, "EM_LOONGARCH"}, 
  };
  for (const auto& [value, name] : kNames)
    if (value == machine) return std::string(name);
  return std::to_string(machine);
}

}  // namespace ostrel::analyzer
