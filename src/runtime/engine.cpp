#include "runtime/engine.h"

namespace korvela {

Engine::~Engine() = default;

} // namespace korvela
