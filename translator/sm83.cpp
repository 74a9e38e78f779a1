/*
 * Sorts decoded instructions by flow class and computes where static transfers go. Ask
 * has_static_target() before target(), which returns imm16() for any class it doesn't single out.
 */
#include "translator/sm83.h"

namespace tr {

bool Insn::has_static_target() const {
    switch (flow) {
        case Flow::Jp: case Flow::JpCc: case Flow::Jr: case Flow::JrCc:
        case Flow::Call: case Flow::CallCc: case Flow::Rst:
            return true;
        default:
            return false;
    }
}

std::uint16_t Insn::target() const {
    switch (flow) {
        case Flow::Jr: case Flow::JrCc:
            // The signed offset counts from the following instruction: at 0x0150 with length 2,
            // offset byte 0xFE (-2) gives 0x0152 - 2 = 0x0150.
            return static_cast<std::uint16_t>(next() + static_cast<std::int8_t>(bytes[1]));
        case Flow::Rst:
            return gb_sm83_rst_vector(bytes[0]);
        default:
            return imm16();
    }
}

bool Insn::ends_flow() const {
    switch (flow) {
        case Flow::Jp: case Flow::Jr: case Flow::Call: case Flow::Ret: case Flow::Reti:
        case Flow::Rst: case Flow::JpHl: case Flow::Halt: case Flow::Stop: case Flow::Trap:
            return true;
        default:
            return false;
    }
}

}  // namespace tr
