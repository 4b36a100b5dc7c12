#pragma once

// Marks what libApp.so offers its users (the host, the tools and the tests):
// a class, or a function outside a class. Everything else stays inside the
// library.
#define KORVELA_EXPORT __attribute__((visibility("default")))
