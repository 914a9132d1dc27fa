// Small .glb files written by the tests: JSON text built from parts and a
// BIN chunk packed from plain arrays.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"

using Bytes = std::vector<uint8_t>;

inline void put_word(Bytes& b, uint32_t w) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
}

// A chunk of the container: type word and data.
struct GlbChunk {
  uint32_t type;
  Bytes data;
};
constexpr uint32_t GLB_JSON = 0x4E4F534A, GLB_BIN = 0x004E4942;

// The container around the chunks; length_word 0 writes the true length.
inline Bytes glb_container(const std::vector<GlbChunk>& chunks, uint32_t length_word = 0) {
  Bytes out;
  put_word(out, 0x46546C67);
  put_word(out, 2);
  put_word(out, 0);
  for (const GlbChunk& c : chunks) {
    put_word(out, (uint32_t)c.data.size());
    put_word(out, c.type);
    out.insert(out.end(), c.data.begin(), c.data.end());
  }
  uint32_t len = length_word ? length_word : (uint32_t)out.size();
  std::memcpy(out.data() + 8, &len, 4);
  return out;
}

// PNG bytes of a w x h ARGB8888 image whose pixel (x, y) is colour(x, y)
// (needs the compositor's display for the image).
template <typename F>
Bytes png_of(int32_t w, int32_t h, F colour) {
  surf_image* img = surf_image_new(w, h, SURF_ARGB8888);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) surf_image_row32(img, y)[x] = colour(x, y);
  size_t len = 0;
  uint8_t* bytes = surf_image_encode_png(img, &len);
  Bytes out(bytes, bytes + len);
  surf_png_free(bytes);
  surf_image_free(img);
  return out;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A glTF document under construction. Each add_ returns the new entry's index.
struct Gltf {
  Bytes bin;
  std::vector<std::string> views, accessors, meshes, nodes, materials, textures, images;
  std::string scenes = "[{\"nodes\":[0]}]";  // empty: no "scenes" key
  std::string extra;                          // more root members, each starting with a comma

  int view(const void* data, size_t n, const std::string& more = "") {
    while (bin.size() % 4) bin.push_back(0);
    size_t off = bin.size();
    bin.insert(bin.end(), (const uint8_t*)data, (const uint8_t*)data + n);
    views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(off) + ",\"byteLength\":" +
                    std::to_string(n) + more + "}");
    return (int)views.size() - 1;
  }
  int accessor(int view, int64_t count, const char* type, int comp, const std::string& more = "") {
    accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"count\":" + std::to_string(count) +
                        ",\"type\":\"" + type + "\",\"componentType\":" + std::to_string(comp) + more + "}");
    return (int)accessors.size() - 1;
  }
  int positions(const std::vector<float>& p) {
    return accessor(view(p.data(), p.size() * 4), (int64_t)p.size() / 3, "VEC3", 5126);
  }
  int floats(const std::vector<float>& p, const char* type, int per) {
    return accessor(view(p.data(), p.size() * 4), (int64_t)p.size() / per, type, 5126);
  }
  int indices8(const std::vector<uint8_t>& ix) {
    return accessor(view(ix.data(), ix.size()), (int64_t)ix.size(), "SCALAR", 5121);
  }
  int indices16(const std::vector<uint16_t>& ix) {
    return accessor(view(ix.data(), ix.size() * 2), (int64_t)ix.size(), "SCALAR", 5123);
  }
  // A mesh of one primitive with these members ("attributes":{...} and more).
  int mesh(const std::string& primitive) {
    meshes.push_back("{\"primitives\":[{" + primitive + "}]}");
    return (int)meshes.size() - 1;
  }
  int node(const std::string& members) {
    nodes.push_back("{" + members + "}");
    return (int)nodes.size() - 1;
  }

  static std::string array(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); i++) s += (i ? "," : "") + items[i];
    return s + "]";
  }
  std::string json() const {
    std::string s = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]";
    auto member = [&](const char* name, const std::vector<std::string>& items) {
      if (!items.empty()) s += std::string(",\"") + name + "\":" + array(items);
    };
    member("bufferViews", views);
    member("accessors", accessors);
    member("meshes", meshes);
    member("nodes", nodes);
    member("materials", materials);
    member("textures", textures);
    member("images", images);
    if (!scenes.empty()) s += ",\"scene\":0,\"scenes\":" + scenes;
    return s + extra + "}";
  }
  Bytes glb() const { return glb_container({{GLB_JSON, text_bytes(json())}, {GLB_BIN, bin}}); }
};

// One triangle in the z = 0 plane, counter-clockwise seen from +z.
inline std::vector<float> unit_triangle() { return {0, 0, 0, 1, 0, 0, 0, 1, 0}; }

// The common fixture: node 0 shows mesh 0, one triangle with POSITION.
inline Gltf one_triangle(const std::string& more_primitive = "") {
  Gltf g;
  int p = g.positions(unit_triangle());
  g.mesh("\"attributes\":{\"POSITION\":" + std::to_string(p) + "}" + more_primitive);
  g.node("\"mesh\":0");
  return g;
}
