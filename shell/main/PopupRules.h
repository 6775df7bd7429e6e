// Which popup entries the selected node offers: a pure function of a plain description of the
// node, taken from the model once, so that the decision is the same whatever happens to the
// items afterwards. Any thread.
#pragma once
