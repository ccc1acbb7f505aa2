#ifndef ZARVODIC_ZARVODIC_H
#define ZARVODIC_ZARVODIC_H

// The whole public core in one include: the automaton and its builder, the
// double-array dictionary (and its children, found without the guide) and
// the guide with their builders, the completer and the text scanner. The
// headers these rest on come along with them.
#include "completer.h"
#include "dictionary-builder.h"
#include "dictionary-children.h"
#include "dictionary.h"
#include "guide-builder.h"
#include "guide.h"
#include "text-scanner.h"
#include "zarvo-builder.h"
#include "zarvo.h"

#endif  // ZARVODIC_ZARVODIC_H
