#pragma once

// The drawing language scenes are written in: validator, values, programs,
// their preparation and interpreter, the painting library. It stands on core
// and QtGui's painter alone, so the package can check scene documents.

#include "core/export.h"
#include "core/json.h"
#include "drawing/budget.h"
#include "drawing/cache_hooks.h"
#include "drawing/function.h"
#include "drawing/instruction.h"
#include "drawing/intrinsics.h"
#include "drawing/scope.h"
#include "drawing/template.h"
#include "drawing/value.h"

#include <QSizeF>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

class QPainter;

namespace korvela {

class DrawingCanvas;
class DrawingExecutor;

// Raised and taken by return, break and continue when they cross a call or
// an operand (inside statements they travel as a flag; notes at the top of
// interpreter.cpp).
struct DrawingSignal {
    enum Kind : uint8_t { None, Return, Break, Continue };
    Kind kind = None;
    DrawingValue value;
};

// What the maker of a program chooses.
// How a program runs its instructions: the prepared executor, or the plain
// interpreter that every prepared form must agree with (tests and
// benchmarks compare the two).
enum class DrawingForm : uint8_t { Prepared, Reference };

struct DrawingProgramOptions {
    // The memo tables and recorded pictures; without them every call runs
    // and every picture is drawn afresh (the scene component passes
    // makeDrawingCaches).
    DrawingCacheFactory caches = nullptr;
    DrawingForm form = DrawingForm::Prepared;
};

// One loaded drawing document, ready to paint.
//
// How it runs: every instruction array is prepared once (by identity) into a
// DrawingNode tree (prepare.cpp; the executor's folding and direct forms in
// executor.cpp); in bodies that make no closure the local names are then
// resolved to frame slots (locals.cpp). Each node carries its handler, and
// evaluation is one call of it per node (interpreter.cpp, where the notes on
// values, steps and signals are); every operation takes its one step there.
// Names are interned symbols; scopes that remain (calls, and bodies that make
// closures) hold small vectors of bindings and are pooled per program.
// Return, break and continue travel as a flag through statements and as a
// DrawingSignal exception across calls and operands. Values are counted
// references, so after each render the containers that the root, the
// templates, the persistent maps and the caches no longer reach are emptied,
// which frees reference cycles (an object and its scope, a recursive closure).
//
// Typical use (the scene component):
//   DrawingProgram program(document, {makeDrawingCaches}); // FormatError if refused
//   program.render(painter, size, "main", args);  // every repaint
//   program.dispose();                            // asset changed or widget gone
class KORVELA_EXPORT DrawingProgram {
public:
    // Validates the document (format errors) and binds globals, templates
    // and constants.
    explicit DrawingProgram(const json::value& document, DrawingProgramOptions options = {});
    ~DrawingProgram();
    DrawingProgram(const DrawingProgram&) = delete;
    DrawingProgram& operator=(const DrawingProgram&) = delete;

    // Paints an entry point onto a painter at the given size; arguments are
    // resolved JSON values turned into drawing values by input().
    void render(QPainter& painter, QSizeF size, std::string_view entryPoint, const json::array& arguments);
    void render(const DrawingValue& canvas, QSizeF size, std::string_view entryPoint,
                std::span<const DrawingValue> arguments);
    DrawingValue input(const json::value& value);
    // The value of an instruction of this program's document (or any JSON
    // instruction the caller keeps alive) in a scope; prepared once per array,
    // its locals in frame slots unless it makes a closure.
    DrawingValue evaluate(const json::value& instruction, DrawingScope* scope);
    // The same in the plain interpreter's form: no folding, no direct forms,
    // every name looked up scope by scope.
    DrawingValue interpret(const json::value& instruction, DrawingScope* scope);
    // Calls a callable with evaluated arguments; named ones as DrawingNamed.
    DrawingValue invoke(const DrawingValue& callee, std::span<const DrawingValue> arguments);
    DrawingValue call(const DrawingValue& callee, std::span<const DrawingValue> positional,
                      const DrawingNamedArguments& named);
    DrawingValue member(const DrawingValue& value, DrawingSymbol name);
    void assign(const json::value& target, const DrawingValue& value, DrawingScope* scope);
    void dispose();

    // Scope rules (getters, immutability, unknown names).
    DrawingValue lookup(DrawingScope* scope, DrawingSymbol name);
    void assignName(DrawingScope* scope, DrawingSymbol name, DrawingValue value);

    // Functions and templates.
    DrawingValue callFunction(const DrawingFunction& function, const DrawingArguments& arguments,
                              DrawingObject* receiver = nullptr);
    // Binding and body only: what the cache layer runs on a miss.
    DrawingValue plainCall(const DrawingFunction& function, const DrawingArguments& arguments,
                           DrawingObject* receiver);
    DrawingValue construct(DrawingType& type, const DrawingArguments& arguments);
    void initialize(DrawingType& type);
    DrawingValue typeMember(DrawingType& type, DrawingSymbol name);

    // Constants' and statics' values: lists become unmodifiable, maps
    // persistent (their entries restricted, at most 256).
    DrawingValue persistentValue(const DrawingValue& value);

    DrawingBudget& budget() { return budget_; }
    DrawingIntrinsics& intrinsics() { return intrinsics_; }
    DrawingScope* root() const { return root_.get(); }
    const json::value& document() const { return document_; }
    // Lists, maps and scopes alive (for leak checks and diagnostics).
    size_t liveContainers() const;

    // Canvases being drawn and the save level below which restore may not go.
    int canvasBase(const DrawingCanvas* canvas) const;
    void enterCanvas(const DrawingCanvas* canvas, int baseLevel);
    void leaveCanvas(const DrawingCanvas* canvas);

    // Makers of counted containers (tracked for cycle collection).
    DrawingList* newList();
    DrawingMap* newMap();
    DrawingScope* newScope(DrawingScope* parent, const DrawingFunctionInfo* parameters = nullptr);
    DrawingValue makeFunction(DrawingScope* scope, const DrawingFunctionInfo* info);

    // Prepared instructions.
    const DrawingNode* prepare(const json::value& instruction, bool prepared = true);
    const DrawingFunctionInfo* functionInfo(const json::object& declaration);
    DrawingExecutor& executor() { return *executor_; }
    DrawingForm form() const { return form_; }
    DrawingValue run(const DrawingNode* node, DrawingScope* scope) { return node->handler(*this, node, scope); }
    // Runs a body or an evaluated instruction whose names were resolved to
    // frame slots, with a fresh frame of `size` slots.
    DrawingValue runFrame(const DrawingNode* node, int32_t size, DrawingScope* scope);

private:
    friend class DrawingCompiler;
    friend class DrawingLocals;
    friend struct DrawingDispatch;

    // Chooses the handler of a finished node.
    static void bindHandler(DrawingNode& node);
    // A local ref's value: its first bound slot, else its parameter, else the
    // name looked up from the scope the frame runs in.
    DrawingValue lookupLocal(const DrawingNode* node, DrawingSymbol name, DrawingScope* scope);
    void assignLocal(const DrawingNode* target, DrawingValue value, DrawingScope* scope);
    void bindLocal(int32_t slot, DrawingValue value);
    void clearLocals(int32_t begin, int32_t end);

    DrawingValue runOperation(const DrawingNode* node, DrawingScope* scope);
    DrawingValue runInvoke(const DrawingNode* node, DrawingScope* scope);
    DrawingValue runConstruct(const DrawingNode* node, DrawingScope* scope);
    DrawingValue runCollection(const DrawingNode* node, DrawingScope* scope);
    void addElement(const DrawingNode* element, DrawingScope* scope, DrawingList& into);
    DrawingValue runLoop(const DrawingNode* node, DrawingScope* scope, DrawingList* elements);
    bool runIteration(const DrawingNode* node, DrawingScope* body, DrawingList* elements);
    DrawingValue runBlock(const DrawingNode* node, DrawingScope* scope);
    DrawingValue runText(const DrawingNode* node, DrawingScope* scope);
    DrawingValue runSet(const DrawingNode* node, DrawingScope* scope);
    DrawingValue runPostfix(const DrawingNode* node, DrawingScope* scope);
    // "++" or "--" of a postfix node on its operand's value: stores and gives the old number.
    DrawingValue stepNumber(const DrawingNode* node, DrawingValue operand, DrawingScope* scope);
    DrawingValue runCascade(const DrawingNode* node, DrawingScope* scope);
    DrawingValue runUnpack(const DrawingNode* node, DrawingScope* scope);
    void runCachePaint(const DrawingNode* node, DrawingScope* scope);
    void assignTarget(const DrawingNode* target, DrawingValue value, DrawingScope* scope);
    void assignIndex(const DrawingValue& container, const DrawingValue& key, DrawingValue value);
    DrawingValue indexValue(const DrawingValue& container, const DrawingValue& key);
    void bindParameters(DrawingScope* scope, const DrawingFunctionInfo& info, const DrawingArguments& arguments,
                        DrawingObject* receiver);
    DrawingValue invokePositional(const DrawingNode* node, DrawingScope* scope, const DrawingValue& callee);
    DrawingValue invokeNode(const DrawingNode* node, DrawingScope* scope, const DrawingValue& callee,
                            std::span<const DrawingValue> positional, const DrawingNamedArguments& named);
    void buildTemplate(const std::string& name, const json::object& declaration);
    void collectCycles(std::span<const DrawingValue> keep);
    void teardown();
    void renderGuarded(std::span<const DrawingValue> keep, const std::function<void()>& render);
    DrawingValue entryType(std::string_view entryPoint);
    void paintEntry(const DrawingValue& canvas, QSizeF size, const DrawingValue& type,
                    std::span<const DrawingValue> arguments);
    void raiseUnhandledSignal();

    DrawingScopePool scopes_; // first: every scope of the program goes before it
    json::value document_;
    DrawingBudget budget_;
    DrawingIntrinsics intrinsics_;
    DrawingContainer* containers_ = nullptr; // every live list, map and scope
    uint32_t markEpoch_ = 0;
    DrawingRef<DrawingScope> root_;
    std::vector<DrawingRef<DrawingType>> types_;
    std::deque<DrawingNode> nodes_;
    std::deque<DrawingFunctionInfo> infos_;
    std::deque<DrawingTemplate> templates_;
    std::deque<json::object> functionDeclarations_; // one per "function" instruction
    std::vector<DrawingRef<DrawingMap>> persistentMaps_;
    std::unordered_map<const void*, const DrawingNode*> prepared_;    // executor forms
    std::unordered_map<const void*, const DrawingNode*> interpreted_; // plain interpreter forms
    std::unique_ptr<DrawingExecutor> executor_;
    std::unordered_map<const json::object*, const DrawingFunctionInfo*> functionInfos_;
    std::vector<std::pair<const DrawingCanvas*, int>> canvasLevels_;
    std::unique_ptr<DrawingCacheHooks> caches_;
    std::unordered_map<const void*, std::pair<const DrawingNode*, int32_t>> localRoots_; // evaluate()'s frame forms
    DrawingSlot* frame_ = nullptr; // the slots of the innermost running frame
    DrawingSignal signal_; // a return, break or continue on its way out of statements
    const DrawingForm form_;
    bool disposed_ = false;
};

} // namespace korvela
