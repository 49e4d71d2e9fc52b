/*
 * Looks up properties along a chain of base types and checks a schema against the others its
 * context can reach. Both walks fetch each base by name through ObjectRegistry and are bounded by
 * kMaxBaseDepth, so types that extend each other in a circle cannot loop forever. Validate carries
 * on after a problem, so one call can report several, starting with those stored at load time.
 */
#include "phrasio/ObjectSchema.h"

#include <set>

#include "phrasio/Context.h"
#include "phrasio/ObjectRegistry.h"
#include "phrasio/Paths.h"

namespace vesk::phrasio {

namespace {

// Bounds the walk up the chain of base types, which a broken tree may make circular.
constexpr int kMaxBaseDepth = 64;

std::string LinePrefix(uint32_t line) {
    return line == 0 ? std::string() : "line " + std::to_string(line) + ": ";
}

std::string NameFromFile(const std::string& path) {
    std::string base = BaseName(path);
    if (HasExtension(base, "catschema") || HasExtension(base, "yaml")) base = RemoveExtension(base);
    return base;
}

}  // namespace

const ObjectProperty* ObjectSchema::FindOwnProperty(const std::string& name) const {
    for (const auto& property : properties_) {
        if (property.GetName() == name) return &property;
    }
    return nullptr;
}

// The nearest type wins: a type's own property hides one of the same name in a base. `holder`
// keeps each base alive while it is searched.
const ObjectProperty* ObjectSchema::FindProperty(Context& context, const std::string& name) const {
    const ObjectSchema* schema = this;
    ObjectSchemaPtr holder;
    for (int depth = 0; schema && depth < kMaxBaseDepth; ++depth) {
        if (const ObjectProperty* found = schema->FindOwnProperty(name)) return found;
        if (schema->baseType_.empty()) return nullptr;
        holder = ObjectRegistry::GetObject(context, schema->baseType_);
        schema = holder.get();
    }
    return nullptr;
}

bool ObjectSchema::Validate(Context& context) const {
    size_t before = context.GetSchemaErrors().size();
    for (const auto& error : loadErrors_) context.AddSchemaError(error);

    // A schema without a file name has nothing to match, and one with load errors has already been
    // reported.
    if (!GetFilename().empty() && loadErrors_.empty()) {
        const std::string fileName = NameFromFile(GetFilename());
        if (fileName != name_) {
            context.AddSchemaError(LinePrefix(GetLineNumber()) + "the type name \"" + name_ +
                                   "\" does not match the file name \"" + fileName + "\"");
        }
    }
    // IsValidTypeName accepts "dialog.Location[]", so the second test is what refuses an array as
    // a schema's name.
    if (!IsValidTypeName(name_) || ElementType(name_) != name_) {
        context.AddSchemaError("\"" + name_ + "\" is not a valid type name");
    }

    // Nameless properties are not entered here, so two of them give two missing-name errors and no
    // duplicate error.
    std::set<std::string> seen;
    for (const auto& property : properties_) {
        const std::string where = LinePrefix(property.GetLineNumber());
        if (property.GetName().empty()) {
            context.AddSchemaError(where + "a property has no name");
        } else if (!seen.insert(property.GetName()).second) {
            context.AddSchemaError(where + "the property \"" + property.GetName() +
                                   "\" is defined more than once");
        }
        if (property.GetType().empty()) {
            context.AddSchemaError(where + "the property \"" + property.GetName() +
                                   "\" has no type");
        } else if (ResolveType(context, property.GetType(), nullptr, TypeMode::TypeName).empty()) {
            context.AddSchemaError(where + "unknown type \"" + property.GetType() +
                                   "\" of the property \"" + property.GetName() + "\"");
        }
    }

    if (!baseType_.empty()) {
        std::set<std::string> chain{name_};
        std::string current = baseType_;
        for (int depth = 0; !current.empty(); ++depth) {
            // If A extends B and B extends A, `chain` starts with A and gains B; then A comes up
            // again and the walk stops.
            if (chain.count(current) || depth >= kMaxBaseDepth) {
                context.AddSchemaError("the type \"" + name_ + "\" extends itself");
                break;
            }
            chain.insert(current);
            ObjectSchemaPtr base = ObjectRegistry::GetObject(context, current);
            if (!base) {
                // A built-in type needs no schema, so it ends the chain without an error.
                if (!IsBuiltInType(current)) {
                    context.AddSchemaError(LinePrefix(GetLineNumber()) + "unknown base type \"" +
                                           current + "\"");
                }
                break;
            }
            current = base->GetBaseType();
        }
    }
    // Errors the context held before this call do not make the result false.
    return context.GetSchemaErrors().size() == before;
}

}  // namespace vesk::phrasio
