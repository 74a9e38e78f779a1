// Every test cartridge that reports over the serial port, chosen through the file
// dialog and run headless on the interpreter until its verdict, on both models.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "tests/driver/program_runner.h"

#ifndef CORVANE_TESTROMS_DIR
// Runs each listed cartridge once per model as a separate program process, which with 17 paths and
// two models gives 34 cases. A parameter pair holds the path and the model name: the path picks
// the image under the test ROM folder, the model goes on the command line. The program ends itself
// on the serial verdict, and the test then judges exit status and captured text together.
#define CORVANE_TESTROMS_DIR "../shared/testroms"
#endif

namespace {

const std::vector<std::string> kSerialCartridges = {
    "blargg/cpu_instrs/cpu_instrs.gb",
    "blargg/cpu_instrs/individual/01-special.gb",
    "blargg/cpu_instrs/individual/02-interrupts.gb",
    "blargg/cpu_instrs/individual/03-op_sp_hl.gb",
    "blargg/cpu_instrs/individual/04-op_r_imm.gb",
    "blargg/cpu_instrs/individual/05-op_rp.gb",
    "blargg/cpu_instrs/individual/06-ld_r_r.gb",
    "blargg/cpu_instrs/individual/07-jr_jp_call_ret_rst.gb",
    "blargg/cpu_instrs/individual/08-misc_instrs.gb",
    "blargg/cpu_instrs/individual/09-op_r_r.gb",
    "blargg/cpu_instrs/individual/10-bit_ops.gb",
    "blargg/cpu_instrs/individual/11-op_a_hl.gb",
    "blargg/instr_timing/instr_timing.gb",
    "blargg/mem_timing/mem_timing.gb",
    "blargg/mem_timing/individual/01-read_timing.gb",
    "blargg/mem_timing/individual/02-write_timing.gb",
    "blargg/mem_timing/individual/03-modify_timing.gb",
};

class SerialCartridge : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

// Test names may hold only letters, digits and underscores, so the rest is replaced:
// "blargg/mem_timing/mem_timing.gb" with "dmg" becomes "blargg_mem_timing_mem_timing_gb_dmg". The
// model suffix keeps the two runs of one cartridge apart.
std::string case_name(const testing::TestParamInfo<SerialCartridge::ParamType>& info) {
    std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
    for (char& c : name) {
        // The cast matters because isalnum is undefined for negative values other than EOF, which
        // a plain char can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace

TEST_P(SerialCartridge, PassesThroughTheChosenFilePath) {
    const std::string cartridge = std::string(CORVANE_TESTROMS_DIR) + "/" + std::get<0>(GetParam());
    // A cartridge that is not on disk skips its case instead of failing it.
    if (!file_exists(cartridge)) GTEST_SKIP() << "missing " << cartridge;
    TempDir dir;
    ProgramOptions options = chosen_image_options(
        dir, cartridge,
        {"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--model", std::get<1>(GetParam())});
    options.timeout_seconds = 600;
    const ProgramResult r = run_program(null_program(), options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Passed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Blargg, SerialCartridge,
                         testing::Combine(testing::ValuesIn(kSerialCartridges), testing::Values(std::string("dmg"), std::string("cgb"))),
                         case_name);
