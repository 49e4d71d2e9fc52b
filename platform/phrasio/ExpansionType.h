#pragma once

namespace vesk::phrasio {

// The form of the variants that File::ExpandAsDAG lists.
enum class CATExpansionType {
    Rich = 0,   // "print", "speak" and "dialogIds" (the dialogs the variant is made of)
    Plain = 1,  // "print" and "speak"
};

}  // namespace vesk::phrasio
