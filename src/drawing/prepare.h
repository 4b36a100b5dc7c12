#pragma once

#include "drawing/program.h"

namespace korvela {

// Prepares the nodes of one instruction tree. Operands that may raise a
// control signal as a flag are wrapped in a guard unless their parent
// passes signals on (blocks, conditionals, loops, "expression", bodies).
class DrawingCompiler {
public:
    // prepared: the executor's forms (folding, direct constructors, fast
    // cascades); otherwise the plain interpreter's.
    DrawingCompiler(DrawingProgram& program, bool prepared = true)
        : program_(program), prepared_(prepared && program.form() == DrawingForm::Prepared)
    {
    }

    // An instruction whose control signals its parent takes as a flag.
    const DrawingNode* flow(const json::value& instruction) { return program_.prepare(instruction, prepared_); }
    // An instruction whose control signals unwind past its parent.
    const DrawingNode* operand(const json::value& instruction);
    DrawingNode& build(const json::array& array, const json::value& instruction);

private:
    const DrawingNode* element(const json::value& instruction) { return operand(instruction); }
    std::optional<DrawingValue> folded(const json::value& instruction);
    bool foldInvocation(DrawingNode& node, const json::array& array);
    bool directInvocation(DrawingNode& node, const json::array& array);
    bool fastCascade(DrawingNode& node, const json::array& array);

    DrawingProgram& program_;
    bool prepared_;
};

} // namespace korvela
