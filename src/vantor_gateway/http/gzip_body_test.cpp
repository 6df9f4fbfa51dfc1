#include "vantor_gateway/http/gzip_body.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vantor_gateway::http {
namespace {

// What goes out reads back whole; what is cut, padded, corrupted or would decode past the
// limit reads back as nothing.
TEST(GzipBody, WhatGoesOutReadsBackAndDamagedBytesReadAsNothing) {
  std::mt19937 random(97);
  std::string json;
  for (int i = 0; i < 2000; ++i) json += "{\"vehicleKey\":\"V" + std::to_string(random() % 1000) + "\",\"fresh\":false},";
  const std::string bodies[] = {"", "{}", json, std::string(1 << 20, 'x')};
  for (const auto& plain : bodies) {
    const std::string packed = gzip_fast(plain);
    ASSERT_GE(packed.size(), 18u) << "a gzip header and trailer at the least";
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(gunzip(packed, plain.size()), plain) << plain.size();
    if (!plain.empty()) {
      EXPECT_EQ(gunzip(packed, plain.size() - 1), std::nullopt) << "past the limit";
    }
    EXPECT_EQ(gunzip(packed.substr(0, packed.size() - 1), plain.size()), std::nullopt) << "cut short";
    EXPECT_EQ(gunzip(packed + "x", plain.size()), std::nullopt) << "bytes after the member";
    std::string flipped = packed;
    flipped[flipped.size() - 6] ^= 0x40;  // the checksum
    EXPECT_EQ(gunzip(flipped, plain.size()), std::nullopt) << "a wrong checksum";
  }
  EXPECT_LT(gzip_fast(json).size() * 4, json.size()) << "repeated keys pack";
}

// One writer's bodies, one after the other and of any size, are each a whole member of
// their own: the same bytes as a body packed alone, and each reads back.
TEST(GzipBody, AKeptWriterPacksEachBodyAsIfAlone) {
  std::mt19937 random(41);
  std::string json;
  for (int i = 0; i < 4000; ++i) json += "{\"vehicleKey\":\"V" + std::to_string(random() % 1000) + "\",\"ageMs\":" + std::to_string(random() % 99999) + "},";
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  GzipWriter writer;
  for (const std::string& plain : {json, std::string("{}"), noise, json.substr(0, 70000), std::string(), json}) {
    const std::string packed = writer.pack(plain);
    EXPECT_EQ(packed, gzip_fast(plain)) << plain.size();
    EXPECT_EQ(gunzip(packed, plain.size()), plain) << plain.size();
  }
}

}  // namespace
}  // namespace vantor_gateway::http
