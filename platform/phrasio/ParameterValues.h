#pragma once

#include <initializer_list>
#include <string>

#include "phrasio/Dialog.h"
#include "phrasio/File.h"
#include "phrasio/RapidJson.h"
#include "phrasio/Variable.h"

namespace vesk::phrasio {

// How texts and conditions reach request values and variables; shared by execution and
// expansion so that both read a template the same way.

// The value of a parameter path ("location.city", "items.0.name") in the first scope (a JSON
// object, or null) whose object has the path's first name; nullptr when none has it or the
// rest of the path leads nowhere.
const rapidjson::Value* LookupParameterPath(const std::string& path,
                                            std::initializer_list<const rapidjson::Value*> scopes);

// The variable `name` of the dialog (when given), else of the file; nullptr when neither has it.
const Variable* FindVariable(const File& file, const Dialog* dialog, const std::string& name);

// A value as a text puts it in: strings as they stand, booleans as true/false, null as nothing,
// numbers, objects and arrays as compact JSON.
std::string FormatParameterValue(const rapidjson::Value& value);

}  // namespace vesk::phrasio
