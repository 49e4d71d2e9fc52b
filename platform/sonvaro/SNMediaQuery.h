// A query of a media library: the songs that match every filter predicate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fundra/FKValue.h"
#include "sonvaro/SNMediaLibrary.h"

class SNMediaPropertyPredicate {
  public:
    // predicateWithValue:forProperty: — items whose property equals the value.
    static std::shared_ptr<const SNMediaPropertyPredicate> predicateWithValue(FKValue value,
                                                                              std::string property);
    const FKValue& value() const { return value_; }
    const std::string& property() const { return property_; }
    bool evaluateWithItem(const FKDictionary& item) const;

  private:
    FKValue value_;
    std::string property_;
};

class SNMediaQuery {
  public:
    // songsQuery — every song of the library the query is set to (the device library of no
    // identity until setMediaLibrary:).
    static std::shared_ptr<SNMediaQuery> songsQuery();

    void setMediaLibrary(std::shared_ptr<const SNMediaLibrary> library) {
        library_ = std::move(library);
    }
    void setIgnoreSystemFilterPredicates(bool ignore) { ignoreSystemFilterPredicates_ = ignore; }
    bool ignoreSystemFilterPredicates() const { return ignoreSystemFilterPredicates_; }
    void addFilterPredicate(std::shared_ptr<const SNMediaPropertyPredicate> predicate);

    std::vector<FKDictionary> items() const;
    // _hasItems
    bool _hasItems() const;

  private:
    std::shared_ptr<const SNMediaLibrary> library_;
    std::vector<std::shared_ptr<const SNMediaPropertyPredicate>> predicates_;
    bool ignoreSystemFilterPredicates_ = false;
};
