#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "phrasio/RapidJson.h"

// A private template root below the temporary directory, removed after each test.
class TemplateRootTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `text` to `relative` below the root, creating directories; returns the full path.
    std::string Write(const std::string& relative, const std::string& text) const;
    // A locale file of the CAT `catId` with `body` inside its <cat> element.
    std::string WriteLocale(const std::string& catId, const std::string& locale,
                            const std::string& body) const;
    std::string WriteParams(const std::string& catId, const std::string& body) const;

    // Executes a request (JSON text) and parses the result.
    vesk::phrasio::JsonDocument Execute(const std::string& request) const;
    // A request for `catId` in this root with the given extra members (JSON member text).
    std::string Request(const std::string& catId, const std::string& locale,
                        const std::string& members = {}) const;

    std::filesystem::path root_;
};

// The "print" text of each dialog item of a result, joined with " | ".
std::string Prints(const vesk::phrasio::JsonDocument& result);
std::string ErrorOf(const vesk::phrasio::JsonDocument& result);
