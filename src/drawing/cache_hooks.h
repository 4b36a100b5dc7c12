#pragma once

#include "drawing/function.h"

#include <memory>

namespace korvela {

class DrawingObject;

// The caches that outlive renders (memo tables and recorded pictures) plug
// in here. Without them a memoised function is called plainly and a
// picture-cached function or "cachePaint" draws straight onto the canvas.
class DrawingCacheHooks {
public:
    virtual ~DrawingCacheHooks() = default;

    // A call of a function whose declaration has "memoDependencies" or
    // "pictureCache"; the depth and the call's step are already taken. The
    // plain call is DrawingProgram::plainCall.
    virtual DrawingValue cachedCall(const DrawingFunction& function, const DrawingArguments& arguments,
                                    DrawingObject* receiver) = 0;
    // ["cachePaint", key, function, canvas, canvasName] with its operands
    // evaluated and checked (key text of at most 512 code units, a
    // function, a canvas).
    virtual void cachePaint(const QString& key, const DrawingFunction& function, const DrawingValue& canvas,
                            DrawingSymbol canvasName) = 0;
    // Releases pictures and tables (the program is disposed).
    virtual void dispose() = 0;
    // Adds the lists, maps and scopes the caches hold, so that the cycle
    // collection after each render keeps them (see traceDrawingValue).
    virtual void trace(std::vector<DrawingContainer*>& out) const {}
};

// Makes the caches of one program; whoever makes a program passes it (see
// DrawingProgramOptions), so a program without one simply has no caches.
using DrawingCacheFactory = std::unique_ptr<DrawingCacheHooks> (*)(DrawingProgram& program);

} // namespace korvela
