// The structure of keyed archives, without the archived classes' coding: an object appears as an
// FKArchivedObject (its class name and its encoded fields). Tools that send or show archived
// objects of classes they do not link (relmctl) build and read archives this way; the archives
// are byte for byte what the classes' own coding gives for the same fields.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fundra/FKError.h"
#include "fundra/FKValue.h"

class FKArchivedObject final : public FKObject {
  public:
    FKArchivedObject(std::string archivedClassName, FKDictionary fields)
        : archivedClassName_(std::move(archivedClassName)), fields_(std::move(fields)) {}
    const std::string& archivedClassName() const { return archivedClassName_; }
    const FKDictionary& fields() const { return fields_; }
    std::string className() const override { return "FKArchivedObject"; }
    std::string description() const override;
    bool isEqual(const FKObject& other) const override;

  private:
    std::string archivedClassName_;
    FKDictionary fields_;
};

// An archive whose root is `root`, every FKArchivedObject in it written as an object of its
// named class. Nothing, with an error, for values that cannot be archived (other objects,
// nothing, an empty class name).
std::optional<FKData> FKArchivedDataWithStructure(const FKValue& root, FKErrorPtr* error = nullptr);
// The root of an archive with every object as an FKArchivedObject; nothing, with an error, for
// data that is no well-formed archive. Lengths, counts and depth are bounded as for every
// archive.
FKValue FKUnarchivedStructure(const FKData& data, FKErrorPtr* error = nullptr);
