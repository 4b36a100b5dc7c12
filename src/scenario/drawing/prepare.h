#pragma once

#include "scenario/drawing/program.h"

namespace korvela {

// Prepares the nodes of one instruction tree. Operands that may raise a
// control signal as a flag are wrapped in a guard unless their parent
// passes signals on (blocks, conditionals, loops, "expression", bodies).
class DrawingCompiler {
public:
    explicit DrawingCompiler(DrawingProgram& program) : program_(program) {}

    // An instruction whose control signals its parent takes as a flag.
    const DrawingNode* flow(const json::value& instruction) { return program_.prepare(instruction); }
    // An instruction whose control signals unwind past its parent.
    const DrawingNode* operand(const json::value& instruction);
    DrawingNode& build(const json::array& array, const json::value& instruction);

private:
    const DrawingNode* element(const json::value& instruction) { return operand(instruction); }

    DrawingProgram& program_;
};

} // namespace korvela
