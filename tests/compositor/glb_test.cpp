// The JSON tokenizer and the .glb loader: one row per case of the container,
// the document walk, materials and the faults of hostile files, then the
// allocation failures of a full load.
#include <cmath>
#include <functional>
#include <limits>

#include "mesh/glb.h"
#include "glb_fixture.h"
#include "mesh/json.h"
#include "scene_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Tokenizer
// ---------------------------------------------------------------------------

struct JsonCase {
  const char* name;
  const char* text;
  // What surf_json_tokenize must return for the text, false meaning it refuses the document.
  bool ok;
};

class SurfJson : public testing::TestWithParam<JsonCase> {};

// Sets up a context over the caller's text and token vector and returns the tokenizer's verdict.
// The context only borrows both, so they must outlive any lookup made through it. The table test
// passes a temporary string, which is enough because it reads nothing but the result.
bool tokenize(const std::string& text, surf_json_ctx* ctx, std::vector<surf_json_token>* tokens) {
  *ctx = surf_json_ctx{};
  ctx->json = text.data();
  ctx->len = (int32_t)text.size();
  // The vector gets its full size before its address is taken, because a later resize could move
  // the tokens and leave the context pointing at freed memory.
  tokens->resize(surf_json_capacity(ctx->len));
  ctx->tokens = tokens->data();
  ctx->cap = (int32_t)tokens->size();
  return surf_json_tokenize(ctx);
}

TEST_P(SurfJson, AcceptsWhatTheLoaderCanWalk) {
  surf_json_ctx ctx;
  std::vector<surf_json_token> tokens;
  EXPECT_EQ(tokenize(GetParam().text, &ctx, &tokens), GetParam().ok);
}

// The refused rows each break one rule: the text holds something, the root is an object, strings
// and brackets are closed, and a key has a value. In "backslash_last" the escape has no character
// after it, so skipping an escaped pair blindly would step past the end. The row names become part
// of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SurfJson, testing::Values(
    JsonCase{"empty_object", "{}", true},
    JsonCase{"nested", "{\"a\":[1,{\"b\":\"x\"}],\"c\":true}", true},
    JsonCase{"escaped_quote", "{\"a\\\"b\":1}", true},
    JsonCase{"empty_text", "", false},
    JsonCase{"root_array", "[1]", false},
    JsonCase{"unterminated_string", "{\"abc", false},
    JsonCase{"backslash_last", "{\"abc\\", false},
    JsonCase{"unmatched_bracket", "{\"a\":[1}", false},
    JsonCase{"unclosed_object", "{\"a\":{}", false},
    JsonCase{"extra_close", "{}}", false},
    JsonCase{"key_without_value", "{\"a\"}", false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(SurfJsonLookup, KeysItemsAndNumbersReadOnlyTheirToken) {
  // The number of "n" is followed by "5" in the text: only "12" may be read.
  std::string text = "{\"list\":[10,{\"x\":1},30],\"n\":12,\"s\":\"true\",\"w\":true,\"big\":1e999,\"neg\":-1e999}5";
  text.resize(text.size() - 1);  // the text ends before the "5", which stays in memory
  surf_json_ctx ctx;
  std::vector<surf_json_token> tokens;
  ASSERT_TRUE(tokenize(text, &ctx, &tokens));
  // Lookups take and return token indices. Token 0 is the root object, and -1 means that nothing
  // was found.
  int32_t list = surf_json_get(&ctx, 0, "list");
  EXPECT_EQ(surf_json_array_size(&ctx, list), 3);
  // Item 2 lies behind the object {"x":1}, so the lookup must step over that object with
  // everything inside it as one item to arrive at 30.
  EXPECT_EQ(surf_json_double(&ctx, surf_json_item(&ctx, list, 2), -1), 30);
  EXPECT_EQ(surf_json_double(&ctx, surf_json_item(&ctx, list, 0), -1), 10);
  EXPECT_EQ(surf_json_item(&ctx, list, 3), -1);
  EXPECT_EQ(surf_json_item(&ctx, list, -1), -1);
  EXPECT_EQ(surf_json_get(&ctx, list, "x"), -1);  // not an object
  EXPECT_EQ(surf_json_get(&ctx, 0, "x"), -1);     // nested keys are not the root's
  EXPECT_EQ(surf_json_int(&ctx, surf_json_get(&ctx, 0, "n"), -1), 12);
  // The text comparison makes no difference between the string "true" and the bare word true,
  // while the number lookups below do: the string gives the fallback 7, the bare word 0.
  EXPECT_TRUE(surf_json_text_is(&ctx, surf_json_get(&ctx, 0, "s"), "true"));
  EXPECT_TRUE(surf_json_text_is(&ctx, surf_json_get(&ctx, 0, "w"), "true"));
  EXPECT_EQ(surf_json_double(&ctx, surf_json_get(&ctx, 0, "s"), 7), 7);  // a string is no number
  EXPECT_EQ(surf_json_double(&ctx, surf_json_get(&ctx, 0, "w"), 7), 0);  // a bare word converts to 0
  // 1e999 is beyond the range of a double and reads as infinity. The integer lookup cannot convert
  // an infinity, so it is expected to stop at -2^62 for the negative one.
  EXPECT_EQ(surf_json_double(&ctx, surf_json_get(&ctx, 0, "big"), 0), HUGE_VAL);
  EXPECT_EQ(surf_json_int(&ctx, surf_json_get(&ctx, 0, "neg"), 0), -(int64_t(1) << 62));
}

// ---------------------------------------------------------------------------
// Loader table
// ---------------------------------------------------------------------------

class SurfGlb : public Scene {
 protected:
  // A w x h PNG whose pixel (x, y) is colors[y * w + x].
  static Bytes png(int32_t w, int32_t h, const std::vector<uint32_t>& colors) {
    return png_of(w, h, [&](int32_t x, int32_t y) { return colors[y * w + x]; });
  }
};

// Texels of the 2 x 2 test texture.
constexpr uint32_t TEX_00 = 0xFFFF0000, TEX_10 = 0xFF00FF00, TEX_01 = 0xFF0000FF, TEX_11 = 0xFFFFFFFF;

// What one row hands to surf_glb_load. The constructor's defaults let a row that needs only the
// container bytes write Load{b}.
struct Load {
  Bytes glb;
  Bytes tex;  // external texture bytes, empty for none
  // False bakes one colour per triangle and leaves uvs null; true keeps texture coordinates and
  // textures in the mesh.
  bool textured = false;
  Load(Bytes g, Bytes t = {}, bool tx = false) : glb(std::move(g)), tex(std::move(t)), textured(tx) {}
};

// One row of the loader table: how to build the input, then either the error expected or what the
// mesh must look like.
struct LoadCase {
  const char* name;
  // A function and not finished bytes, because the table is built at program start while the PNG
  // needs the display, which the test body can count on.
  std::function<Load(const Bytes& png)> make;
  const char* error;  // null: loads
  // Compared only when the load is expected to succeed, so the 0 in the error rows is not read.
  int32_t tris;       // -1: any
  // Further checks on the loaded mesh; null when the triangle count is enough.
  std::function<void(const surf_mesh*)> check;
};

// Takes the parameter through WithParamInterface because SurfGlb is already a test fixture;
// TestWithParam would add a second testing::Test base.
class SurfGlbLoad : public SurfGlb, public testing::WithParamInterface<LoadCase> {};

// Checks the scale from both sides: no vertex lies outside the unit sphere and the farthest one
// lies on it. A mesh left too small, or one without vertices, therefore fails as well.
void expect_in_unit_sphere(const surf_mesh* m) {
  double far = 0;
  for (int32_t i = 0; i < m->vertex_count; i++) {
    const float* p = m->positions + 3 * i;
    double d = std::sqrt((double)p[0] * p[0] + (double)p[1] * p[1] + (double)p[2] * p[2]);
    // A failed ASSERT leaves only this helper, and the calling test carries on. A NaN distance
    // fails here too, since it compares false.
    ASSERT_LE(d, 1 + 1e-6) << "vertex " << i;
    far = std::max(far, d);
  }
  EXPECT_NEAR(far, 1, 1e-6);
}

TEST_P(SurfGlbLoad, Loads) {
  const LoadCase& c = GetParam();
  // In rows from y = 0 the texture is red, green, then blue, white, so each texel a row may hit
  // has its own colour.
  Load in = c.make(png(2, 2, {TEX_00, TEX_10, TEX_01, TEX_11}));
  // Filled beforehand so that the empty string expected after a success proves the loader cleared
  // the buffer.
  char msg[64] = "junk";
  surf_mesh* m = surf_glb_load(in.glb.data(), in.glb.size(), in.tex.empty() ? nullptr : in.tex.data(),
                               in.tex.size(), in.textured, msg, sizeof msg);
  if (c.error) {
    EXPECT_EQ(m, nullptr);
    EXPECT_STREQ(msg, c.error);
    // Normally frees null. The EXPECT above does not stop the test, so a mesh returned by mistake
    // is still released here.
    surf_mesh_free(m);
    return;
  }
  // Stops here on a failed load, because the checks below read through the pointer; the loader's
  // message is printed with the failure.
  ASSERT_NE(m, nullptr) << msg;
  EXPECT_STREQ(msg, "");
  if (c.tris >= 0) {
    EXPECT_EQ(surf_mesh_tris(m), c.tris);
  }
  expect_in_unit_sphere(m);
  if (c.check) c.check(m);
  surf_mesh_free(m);
}

Load plain(const Gltf& g) { return Load{g.glb(), {}, false}; }

// A chain of n nodes, each showing mesh 0 and having the next as its child.
Gltf chain(int n) {
  Gltf g = one_triangle();
  // Drops the node that one_triangle made, so that loop index i is also the node's index and
  // "children" can name i + 1. The last node gets no children. With 40 nodes the table expects 33
  // triangles, from depths 0 to 32; deeper nodes are not drawn.
  g.nodes.clear();
  for (int i = 0; i < n; i++)
    g.node("\"mesh\":0" + (i + 1 < n ? ",\"children\":[" + std::to_string(i + 1) + "]" : std::string()));
  return g;
}

// n separate triangles (3 n vertices) in one primitive.
Gltf many_vertices(int vertices) {
  // The argument counts vertices: 65535 gives 21845 triangles, the largest size the table expects
  // to load, and 65536 is refused. The corners repeat (0,0), (1,0), (0,1) in x and y while z grows
  // by 0.0001 per vertex, so the triangles do not coincide.
  Gltf g;
  std::vector<float> p;
  for (int i = 0; i < vertices; i++) {
    p.push_back((float)(i % 3 == 1));
    p.push_back((float)(i % 3 == 2));
    p.push_back((float)i * 1e-4f);
  }
  // This must be the first accessor added, because the mesh text below names accessor 0 outright.
  g.positions(p);
  g.mesh("\"attributes\":{\"POSITION\":0}");
  g.node("\"mesh\":0");
  return g;
}

// One triangle with the material given, TEXCOORD_0 = uv (6 floats) and the
// 2 x 2 texture as image 0 in the BIN chunk.
Gltf textured_triangle(const Bytes& png, const std::string& material, const std::vector<float>& uv) {
  // Relies on the indices one_triangle hands out: accessor 0 holds the positions and node 0 shows
  // mesh 0. That is why mesh 0 is rewritten in place instead of a second mesh being added. From
  // there the chain is material 0, texture 0, image 0 and the view with the PNG.
  Gltf g = one_triangle();
  // The accessor's count follows from the size of uv: 6 floats give 3 pairs, while a row passing 2
  // floats gets a count of 1 for three corners.
  int t = g.floats(uv, "VEC2", 2);
  g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":" + std::to_string(t) +
                "},\"material\":0}]}";
  int v = g.view(png.data(), png.size());
  g.images.push_back("{\"bufferView\":" + std::to_string(v) + ",\"mimeType\":\"image/png\"}");
  g.textures.push_back("{\"source\":0}");
  g.materials.push_back(material);
  return g;
}

// Both arguments are raw JSON. texture_more lands inside the baseColorTexture object after
// "index", so it must start with a comma when it is not empty.
std::string texture_material(const std::string& texture_more = "", const std::string& factor = "[1,1,1,1]") {
  return "{\"pbrMetallicRoughness\":{\"baseColorFactor\":" + factor + ",\"baseColorTexture\":{\"index\":0" +
         texture_more + "}}}";
}

std::function<void(const surf_mesh*)> color_is(uint8_t r, uint8_t g, uint8_t b, int32_t tri = 0) {
  // Captures by value, since the returned function lives in the table long after the arguments are
  // gone. Colours are three bytes per triangle, so triangle 1 would start at byte 3.
  return [=](const surf_mesh* m) {
    EXPECT_EQ(m->colors[3 * tri], r);
    EXPECT_EQ(m->colors[3 * tri + 1], g);
    EXPECT_EQ(m->colors[3 * tri + 2], b);
  };
}

// Corners of every triangle as positions, to compare shapes after normalisation.
std::vector<float> corner_positions(const surf_mesh* m) {
  // Goes through the corner indices, so the comparison depends on the triangles and not on how the
  // vertices are stored or shared.
  std::vector<float> out;
  for (int32_t i = 0; i < 3 * m->tri_count; i++)
    for (int32_t k = 0; k < 3; k++) out.push_back(m->positions[3 * m->corners[i] + k]);
  return out;
}

// The positions recentred and scaled as the loader does.
std::vector<float> normalised(std::vector<double> p) {
  // Works in double and narrows only at the end. The centre is that of the bounding box, not the
  // mean of the points. For the unit triangle it is (0.5, 0.5, 0), each corner is 0.7071 away, and
  // (0, 0, 0) becomes (-0.7071, -0.7071, 0). The points must not all coincide, or the radius
  // divided by is 0.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (size_t i = 0; i < p.size(); i++) {
    lo[i % 3] = std::min(lo[i % 3], p[i]);
    hi[i % 3] = std::max(hi[i % 3], p[i]);
  }
  double r2 = 0;
  for (size_t i = 0; i < p.size(); i += 3) {
    double d = 0;
    for (int k = 0; k < 3; k++) d += std::pow(p[i + k] - (lo[k] + hi[k]) / 2, 2);
    r2 = std::max(r2, d);
  }
  std::vector<float> out;
  for (size_t i = 0; i < p.size(); i++) out.push_back((float)((p[i] - (lo[i % 3] + hi[i % 3]) / 2) / std::sqrt(r2)));
  return out;
}

// Takes the corners in scene coordinates, triangle by triangle in drawing order, and normalises
// them before comparing. Rows can thus state the plain result of a transform.
std::function<void(const surf_mesh*)> corners_are(const std::vector<double>& expected) {
  return [=](const surf_mesh* m) {
    std::vector<float> got = corner_positions(m), want = normalised(expected);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-6) << "coordinate " << i;
  };
}

// Two nodes show the unit triangle: node 0 as it is, node 1 with these members.
Gltf beside(const std::string& node1) {
  // The untouched node 0 is the yardstick. With the transformed triangle alone, recentring and
  // scaling would cancel a translation or a uniform scale, and a wrong one would go unseen.
  Gltf g = one_triangle();
  g.node("\"mesh\":0," + node1);
  g.scenes = "[{\"nodes\":[0,1]}]";
  return g;
}

// Builds the one-triangle document with a hand-written buffer view, because Gltf::view writes the
// true offset and length and these rows need false ones. Both arguments are JSON members that
// start with a comma.
Gltf with_position_view(const std::string& view_members, const std::string& accessor_more = "") {
  Gltf g;
  std::vector<float> p = unit_triangle();
  // Nine floats, 36 bytes, are the whole BIN chunk; the offsets and lengths in the rows are
  // measured against that.
  g.bin.assign((uint8_t*)p.data(), (uint8_t*)p.data() + 36);
  g.views.push_back("{\"buffer\":0" + view_members + "}");
  g.accessor(0, 3, "VEC3", 5126, accessor_more);
  g.mesh("\"attributes\":{\"POSITION\":0}");
  g.node("\"mesh\":0");
  return g;
}

const LoadCase load_cases[] = {
    // Container.
    {"one_triangle", [](const Bytes&) { return plain(one_triangle()); }, nullptr, 1,
     [](const surf_mesh* m) {
       EXPECT_EQ(m->vertex_count, 3);
       // A normal component of 1 is stored as 127.
       EXPECT_EQ(m->normals[2], 127);  // +z, counter-clockwise
       color_is(255, 255, 255)(m);
       EXPECT_EQ(m->uvs, nullptr);
     }},
    {"length_word_past_the_end", [](const Bytes&) {
       Gltf g = one_triangle();
       // The header claims 100000 bytes, far more than the buffer passed in, and the file must
       // load all the same.
       return Load{glb_container({{GLB_JSON, text_bytes(g.json())}, {GLB_BIN, g.bin}}, 100000)};
     }, nullptr, 1, nullptr},
    {"length_word_19", [](const Bytes&) {
       Gltf g = one_triangle();
       // The first chunk's data starts at byte 20, after 12 bytes of container header and 8 of
       // chunk header. A stated length of 19 leaves no room for a chunk, yet the buffer itself is
       // long enough to pass the header check, unlike in "shorter_than_20".
       return Load{glb_container({{GLB_JSON, text_bytes(g.json())}, {GLB_BIN, g.bin}}, 19)};
     }, "no JSON chunk", 0, nullptr},
    {"first_chunk_length_wraps_32_bits", [](const Bytes&) {
       Bytes b = one_triangle().glb();
       // Byte 12 is the first chunk's length word. Added to the data offset 20 in 32 bits,
       // 0xFFFFFFF0 wraps to 4 and would look as if it fitted.
       uint32_t huge = 0xFFFFFFF0;
       std::memcpy(b.data() + 12, &huge, 4);
       return Load{b};
     }, "no JSON chunk", 0, nullptr},
    {"unknown_chunk_skipped", [](const Bytes&) {
       Gltf g = one_triangle();
       // The unknown chunk has 3 bytes and no padding, so the walk must advance by exactly the
       // stated length to meet the BIN chunk.
       return Load{glb_container({{GLB_JSON, text_bytes(g.json())}, {0x12345678, {1, 2, 3}}, {GLB_BIN, g.bin}})};
     }, nullptr, 1, nullptr},
    {"second_json_replaces_first", [](const Bytes&) {
       Gltf g = one_triangle();
       // The first JSON would load, so "no meshes" shows that the empty second one is in force.
       return Load{glb_container({{GLB_JSON, text_bytes(g.json())}, {GLB_BIN, g.bin}, {GLB_JSON, text_bytes("{}")}})};
     }, "no meshes", 0, nullptr},
    {"truncated_last_chunk_ignored", [](const Bytes&) {
       Gltf g = one_triangle();
       Bytes b = glb_container({{GLB_JSON, text_bytes(g.json())}, {GLB_BIN, g.bin}});
       b.resize(b.size() - 1);  // the BIN chunk no longer fits: no BIN, no positions
       return Load{b};
     }, "bad POSITION accessor", 0, nullptr},
    {"bad_magic", [](const Bytes&) { Bytes b = one_triangle().glb(); b[0] = 'G'; return Load{b}; },
     "not a glTF 2 .glb", 0, nullptr},
    {"version_1", [](const Bytes&) { Bytes b = one_triangle().glb(); b[4] = 1; return Load{b}; },
     "not a glTF 2 .glb", 0, nullptr},
    {"shorter_than_20", [](const Bytes&) { Bytes b = one_triangle().glb(); b.resize(19); return Load{b}; },
     "not a glTF 2 .glb", 0, nullptr},
    {"no_json_chunk", [](const Bytes&) { return Load{glb_container({{GLB_BIN, Bytes(8)}})}; }, "no JSON chunk", 0,
     nullptr},
    {"empty_json", [](const Bytes&) { return Load{glb_container({{GLB_JSON, {}}})}; }, "bad glTF JSON", 0, nullptr},
    {"json_ends_in_backslash", [](const Bytes&) { return Load{glb_container({{GLB_JSON, text_bytes("{\"a\\")}})}; },
     "bad glTF JSON", 0, nullptr},
    {"no_accessors", [](const Bytes&) {
       return Load{glb_container({{GLB_JSON, text_bytes("{\"bufferViews\":[],\"meshes\":[]}")}})};
     }, "no meshes", 0, nullptr},
    // Primitives.
    {"mode_1_alone", [](const Bytes&) { return plain(one_triangle(",\"mode\":1")); }, "no triangles", 0, nullptr},
    {"mode_4_given", [](const Bytes&) { return plain(one_triangle(",\"mode\":4")); }, nullptr, 1, nullptr},
    {"position_not_float", [](const Bytes&) {
       Gltf g = one_triangle();
       // Count and type remain those of a good accessor, so the component type, unsigned short, is
       // the only ground for refusal.
       g.accessors[0] = "{\"bufferView\":0,\"count\":3,\"type\":\"VEC3\",\"componentType\":5123}";
       return plain(g);
     }, "bad POSITION accessor", 0, nullptr},
    {"vertices_65535", [](const Bytes&) { return plain(many_vertices(65535)); }, nullptr, 21845, nullptr},
    {"vertices_65536", [](const Bytes&) { return plain(many_vertices(65536)); }, "mesh too big (>64k vertices)", 0,
     nullptr},
    {"ubyte_index_equal_to_vertex_count", [](const Bytes&) {
       Gltf g;
       g.positions({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
       // Three triangles over four vertices. The middle one uses index 4, one past the last
       // vertex, and is dropped alone. The third then moves up, which is why corners 3 and 4 are
       // expected to be 1 and 3.
       int ix = g.indices8({0, 1, 2, 1, 4, 2, 1, 3, 2});
       g.mesh("\"attributes\":{\"POSITION\":0},\"indices\":" + std::to_string(ix));
       g.node("\"mesh\":0");
       return plain(g);
     }, nullptr, 2, [](const surf_mesh* m) { EXPECT_EQ(m->corners[3], 1); EXPECT_EQ(m->corners[4], 3); }},
    {"degenerate_triangle_normal", [](const Bytes&) {
       Gltf g;
       // Three points on one line have a zero cross product, which cannot be scaled to length 1.
       // The triangle is kept with a zero normal.
       g.positions({0, 0, 0, 1, 1, 1, 2, 2, 2});
       g.mesh("\"attributes\":{\"POSITION\":0}");
       g.node("\"mesh\":0");
       return plain(g);
     }, nullptr, 1, [](const surf_mesh* m) {
       EXPECT_EQ(m->normals[0], 0); EXPECT_EQ(m->normals[1], 0); EXPECT_EQ(m->normals[2], 0);
     }},
    // Nodes.
    {"chain_of_40_draws_33", [](const Bytes&) { return plain(chain(40)); }, nullptr, 33, nullptr},
    {"no_scenes_visits_children_again", [](const Bytes&) {
       Gltf g = one_triangle();
       g.nodes[0] = "{\"mesh\":0,\"children\":[1]}";
       g.node("\"mesh\":0");
       // With no scene, each node is taken as a root. Node 0 draws itself and its child, then node
       // 1 is drawn again as a root, making 3.
       g.scenes = "";
       return plain(g);
     }, nullptr, 3, nullptr},
    {"scene_without_nodes_visits_all", [](const Bytes&) {
       Gltf g = one_triangle();
       // A scene lacking the "nodes" key falls back to visiting the nodes, whereas the empty list
       // in the next row draws nothing.
       g.scenes = "[{}]";
       return plain(g);
     }, nullptr, 1, nullptr},
    {"empty_scene", [](const Bytes&) { Gltf g = one_triangle(); g.scenes = "[{\"nodes\":[]}]"; return plain(g); },
     "no triangles", 0, nullptr},
    {"missing_nodes_skipped", [](const Bytes&) {
       Gltf g = one_triangle();
       // Only node 0 exists, so 7, -1 and the scene's 9 name no node; they are passed over without
       // failing the load.
       g.nodes[0] = "{\"mesh\":0,\"children\":[7,\"1\",-1]}";
       g.scenes = "[{\"nodes\":[0,9]}]";
       return plain(g);
     }, nullptr, 1, nullptr},
    {"self_child_twice_stops_at_the_visit_cap", [](const Bytes&) {
       Gltf g = one_triangle();
       // The node has no mesh, so its repeated visits add no triangles and the one counted comes
       // from node 0.
       g.node("\"children\":[1,1]");  // 2^33 visits without a cap
       g.scenes = "[{\"nodes\":[0,1]}]";
       return plain(g);
     }, nullptr, 1, nullptr},
    {"matrix_is_column_major", [](const Bytes&) {
       // By columns, the last four items are the translation, so (1, 0, 0) doubles to 2 and moves
       // to 12. Read by rows, the 10 would land in the bottom row and shift nothing.
       return plain(beside("\"matrix\":[2,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1]"));
     }, nullptr, 2, corners_are({0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0, 0, 12, 0, 0, 10, 1, 0})},
    {"matrix_missing_items_from_identity", [](const Bytes&) {
       // Items 13 to 15 are absent and become 0, 0, 1 as in the identity, giving the same corners
       // as the full matrix.
       return plain(beside("\"matrix\":[2,0,0,0, 0,1,0,0, 0,0,1,0, 10]"));
     }, nullptr, 2, corners_are({0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0, 0, 12, 0, 0, 10, 1, 0})},
    {"quaternion_not_normalised", [](const Bytes&) {
       // The quaternion is used at its given length. With z = w = 1, (1, 0, 0) turns into (-1, 2,
       // 0) and moves to (4, 2, 0); a unit quaternion would give (5, 1, 0).
       return plain(beside("\"rotation\":[0,0,1,1],\"translation\":[5,0,0]"));
     }, nullptr, 2, corners_are({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 4, 2, 0, 3, -1, 0})},
    {"translation_rotation_scale_order", [](const Bytes&) {
       // Scale comes first, then rotation, then translation: (1, 0, 0) stretches to (3, 0, 0), a
       // quarter turn makes it (0, 3, 0), and the shift ends at (5, 3, 0).
       return plain(beside("\"scale\":[3,1,1],\"rotation\":[0,0,0.70710678,0.70710678],\"translation\":[5,0,0]"));
     }, nullptr, 2, corners_are({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 5, 3, 0, 4, 0, 0})},
    // Materials.
    {"factor_with_one_item", [](const Bytes&) {
       Gltf g = one_triangle(",\"material\":0");
       // Missing items count as 1, and 0.5 x 255 = 127.5 is cut to 127, not rounded.
       g.materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5]}}");
       return plain(g);
     }, nullptr, 1, color_is(127, 255, 255)},
    {"factor_not_an_array", [](const Bytes&) {
       Gltf g = one_triangle(",\"material\":0");
       g.materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorFactor\":0.5}}");
       return plain(g);
     }, nullptr, 1, color_is(255, 255, 255)},
    {"material_out_of_range_is_none", [](const Bytes&) {
       Gltf g = one_triangle(",\"material\":3");
       // Material 0 is black and double-sided on purpose: falling back to it for index 3 would
       // show in both the colour and the flag.
       g.materials.push_back("{\"doubleSided\":true,\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,0,0]}}");
       return plain(g);
     }, nullptr, 1, [](const surf_mesh* m) { color_is(255, 255, 255)(m); EXPECT_EQ(m->flags[0], 0); }},
    {"double_sided_bare_word", [](const Bytes&) {
       Gltf g = one_triangle(",\"material\":0");
       g.materials.push_back("{\"doubleSided\":true}");
       return plain(g);
     }, nullptr, 1, [](const surf_mesh* m) { EXPECT_EQ(m->flags[0], 1); }},
    {"double_sided_quoted", [](const Bytes&) {
       Gltf g = one_triangle(",\"material\":0");
       g.materials.push_back("{\"doubleSided\":\"true\"}");
       return plain(g);
     }, nullptr, 1, [](const surf_mesh* m) { EXPECT_EQ(m->flags[0], 1); }},
    {"double_sided_other_text", [](const Bytes&) {
       Gltf g = one_triangle(",\"material\":0");
       // Only the text true sets the flag, quoted or not; the number 1 does not.
       g.materials.push_back("{\"doubleSided\":1}");
       return plain(g);
     }, nullptr, 1, [](const surf_mesh* m) { EXPECT_EQ(m->flags[0], 0); }},
    {"vertex_colours_averaged", [](const Bytes&) {
       Gltf g = one_triangle(",\"material\":0");
       // Red, green and blue corners average to 85 in each channel, and the factor 0.5 brings
       // green to 42.5, stored as 42.
       uint8_t c[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
       int v = g.view(c, sizeof c);
       g.accessor(v, 3, "VEC4", 5121);
       g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"COLOR_0\":1},\"material\":0}]}";
       g.materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0.5,1]}}");
       return plain(g);
     }, nullptr, 1, color_is(85, 42, 85)},
    {"texel_at_the_centroid_times_factor", [](const Bytes& png) {
       // The centroid of the three pairs is (0.8, 0.2), which in a 2 x 2 image is texel (1, 0),
       // green.
       return plain(textured_triangle(png, texture_material("", "[0.5,1,1]"), {0.6f, 0.1f, 0.9f, 0.1f, 0.9f, 0.4f}));
     }, nullptr, 1, color_is(0, 255, 0)},
    {"texture_offset_and_scale", [](const Bytes& png) {
       // (0.1, 0.1) x (2, 1) + (0.5, 0.5) = (0.7, 0.6): texel (1, 1).
       return plain(textured_triangle(
           png, texture_material(",\"extensions\":{\"KHR_texture_transform\":{\"offset\":[0.5,0.5],\"scale\":[2,1]}}"),
           {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}));
     }, nullptr, 1, color_is(255, 255, 255)},
    {"coordinates_wrap", [](const Bytes& png) {
       // Both -0.25 and 3.75 wrap to 0.75, which selects texel (1, 1), white.
       return plain(textured_triangle(png, texture_material(), {-0.25f, 3.75f, -0.25f, 3.75f, -0.25f, 3.75f}));
     }, nullptr, 1, color_is(255, 255, 255)},
    {"external_texture_bytes", [](const Bytes& png) {
       Gltf g = textured_triangle(png, texture_material(), {0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f});
       g.images[0] = "{\"uri\":\"tex.png\"}";
       return Load{g.glb(), png, false};
     }, nullptr, 1, color_is(0, 255, 0)},
    {"external_image_without_bytes", [](const Bytes& png) {
       // Without the image the triangle keeps the factor alone. Magenta differs from the texture's
       // four colours and from the default white, so neither can pass for it.
       Gltf g = textured_triangle(png, texture_material("", "[1,0,1]"), {0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f});
       g.images[0] = "{\"uri\":\"tex.png\"}";
       return plain(g);
     }, nullptr, 1, color_is(255, 0, 255)},
    {"textured_mode_keeps_the_texture", [](const Bytes& png) {
       Gltf g = textured_triangle(
           png, texture_material(",\"extensions\":{\"KHR_texture_transform\":{\"offset\":[0.5,0],\"scale\":[2,1]}}",
                                 "[1,0.5,1]"),
           {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
       return Load{g.glb(), {}, true};
     }, nullptr, 1, [](const surf_mesh* m) {
       ASSERT_NE(m->uvs, nullptr);
       ASSERT_EQ(m->texture_count, 1);
       ASSERT_NE(m->textures[0], nullptr);
       EXPECT_EQ(m->tex_index[0], 0);
       // Offset and scale are already applied, as in 0.1 x 2 + 0.5 = 0.7, and values above 1 are
       // stored unwrapped. The triangle colour is the factor alone, with no texel mixed in.
       const float want[6] = {0.7f, 0.2f, 1.1f, 0.4f, 1.5f, 0.6f};
       for (int k = 0; k < 6; k++) EXPECT_NEAR(m->uvs[k], want[k], 1e-6) << k;
       color_is(255, 127, 255)(m);
     }},
    {"textured_mode_without_texture", [](const Bytes&) { return Load{one_triangle().glb(), {}, true}; }, nullptr, 1,
     [](const surf_mesh* m) {
       ASSERT_NE(m->uvs, nullptr);
       EXPECT_EQ(m->tex_index[0], -1);
       EXPECT_EQ(m->uvs[4], 0);
       EXPECT_EQ(m->texture_count, 0);
     }},
    // Faults of hostile files.
    {"texcoord_shorter_than_position_unused", [](const Bytes& png) {
       Gltf g = textured_triangle(png, texture_material("", "[1,0,1]"), {0.75f, 0.25f});  // one pair for three corners
       return plain(g);
     }, nullptr, 1, color_is(255, 0, 255)},
    {"color_shorter_than_position_unused", [](const Bytes&) {
       Gltf g = one_triangle();
       // Black, so applying this single colour to the triangle would be visible against the
       // expected white.
       uint8_t c[] = {0, 0, 0};
       int v = g.view(c, sizeof c);
       g.accessor(v, 1, "VEC3", 5121);
       g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"COLOR_0\":1}}]}";
       return plain(g);
     }, nullptr, 1, color_is(255, 255, 255)},
    {"negative_view_offset", [](const Bytes&) { return plain(with_position_view(",\"byteOffset\":-12,\"byteLength\":36")); },
     "bad POSITION accessor", 0, nullptr},
    {"negative_view_length", [](const Bytes&) { return plain(with_position_view(",\"byteOffset\":12,\"byteLength\":-12")); },
     "bad POSITION accessor", 0, nullptr},
    {"negative_accessor_offset", [](const Bytes&) {
       // The offsets cancel to 0, and -12 + 36 = 24 ends exactly at the view's length. A check of
       // the sum or the end alone would accept this, so the negative offset must be refused by
       // itself.
       return plain(with_position_view(",\"byteOffset\":12,\"byteLength\":24", ",\"byteOffset\":-12"));
     }, "bad POSITION accessor", 0, nullptr},
    {"huge_count", [](const Bytes&) {
       Gltf g = one_triangle();
       g.accessors[0] = "{\"bufferView\":0,\"count\":1e30,\"type\":\"VEC3\",\"componentType\":5126}";
       return plain(g);
     }, "bad POSITION accessor", 0, nullptr},
    {"count_wrapping_32_bits", [](const Bytes&) {
       Gltf g = one_triangle();
       // 4294967299 is 2^32 + 3; cut to 32 bits it would be 3, the correct count.
       g.accessors[0] = "{\"bufferView\":0,\"count\":4294967299,\"type\":\"VEC3\",\"componentType\":5126}";
       return plain(g);
     }, "bad POSITION accessor", 0, nullptr},
    {"view_one_byte_short", [](const Bytes&) { return plain(with_position_view(",\"byteLength\":35")); },
     "bad POSITION accessor", 0, nullptr},
    {"accessor_offset_past_the_view", [](const Bytes&) {
       return plain(with_position_view(",\"byteLength\":36", ",\"byteOffset\":4"));
     }, "bad POSITION accessor", 0, nullptr},
    {"strided_view_exactly_long_enough", [](const Bytes&) {
       Gltf g;
       std::vector<float> p = {0, 0, 0, 9, 1, 0, 0, 9, 0, 1, 0, 9};  // x, y, z and a float to skip
       // The last element needs no stride padding behind it, so the view stops 4 bytes before the
       // end of the array.
       g.view(p.data(), 44, ",\"byteStride\":16");                 // 16 x 2 + 12 bytes
       g.accessor(0, 3, "VEC3", 5126);
       g.mesh("\"attributes\":{\"POSITION\":0}");
       g.node("\"mesh\":0");
       return plain(g);
     }, nullptr, 1, [](const surf_mesh* m) { EXPECT_EQ(m->normals[2], 127); }},
    {"stride_below_element", [](const Bytes&) { return plain(with_position_view(",\"byteLength\":36,\"byteStride\":8")); },
     "bad POSITION accessor", 0, nullptr},
    {"infinite_position", [](const Bytes&) {
       Gltf g;
       g.positions({0, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, 1, 0});
       g.mesh("\"attributes\":{\"POSITION\":0}");
       g.node("\"mesh\":0");
       return plain(g);
     }, "bad POSITION accessor", 0, nullptr},
    {"nan_position", [](const Bytes&) {
       Gltf g;
       g.positions({0, 0, 0, std::nanf(""), 0, 0, 0, 1, 0});
       g.mesh("\"attributes\":{\"POSITION\":0}");
       g.node("\"mesh\":0");
       return plain(g);
     }, "bad POSITION accessor", 0, nullptr},
    {"transform_overflowing_float", [](const Bytes&) { return plain(beside("\"scale\":[1e300,1,1]")); },
     "bad POSITION accessor", 0, nullptr},
    {"huge_texture_coordinates", [](const Bytes& png) {
       float big = 16777216.0f;  // 2^24: the fraction counts as 0, texel (0, 0)
       return plain(textured_triangle(png, texture_material(), {big, -big, big, -big, big, -big}));
     }, nullptr, 1, color_is(255, 0, 0)},
    {"infinite_texture_coordinates", [](const Bytes& png) {
       // Infinity has no fractional part to make a texel index from; it counts as 0 and selects
       // texel (0, 0), red. NaN in the next row is treated alike.
       float inf = std::numeric_limits<float>::infinity();
       return plain(textured_triangle(png, texture_material(), {-inf, inf, -inf, inf, -inf, inf}));
     }, nullptr, 1, color_is(255, 0, 0)},
    {"nan_texture_coordinates", [](const Bytes& png) {
       float nan = std::nanf("");
       return plain(textured_triangle(png, texture_material(), {nan, nan, nan, nan, nan, nan}));
     }, nullptr, 1, color_is(255, 0, 0)},
    {"image_view_outside_bin", [](const Bytes& png) {
       Gltf g = textured_triangle(png, texture_material("", "[1,0,1]"), {0, 0, 0, 0, 0, 0});
       // 4 + 4294967295 wraps to 3 in 32 bits, which would seem to lie inside the BIN chunk.
       g.views.push_back("{\"buffer\":0,\"byteOffset\":4,\"byteLength\":4294967295}");
       g.images[0] = "{\"bufferView\":" + std::to_string(g.views.size() - 1) + "}";
       return Load{g.glb(), png, false};  // refused range: not the external bytes either
     }, nullptr, 1, color_is(255, 0, 255)},
};

INSTANTIATE_TEST_SUITE_P(Cases, SurfGlbLoad, testing::ValuesIn(load_cases),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SurfGlb, NullMessageBufferIsAllowed) {
  Bytes b = {1, 2, 3};
  // Three bytes are too few for a header, so the load fails and has a message to report but
  // nowhere to put it.
  EXPECT_EQ(surf_glb_load(b.data(), b.size(), nullptr, 0, false, nullptr, 0), nullptr);
  EXPECT_EQ(surf_mesh_tris(nullptr), 0);
  surf_mesh_free(nullptr);
}

// Every allocation of a textured load fails in turn: each failure is
// "out of memory" (or a texture left out) and leaves nothing allocated.
TEST_F(SurfGlb, EveryAllocationFailureIsCleanedUp) {
  Gltf g = textured_triangle(png(2, 2, {TEX_00, TEX_10, TEX_01, TEX_11}), texture_material(), {0, 0, 1, 0, 0, 1});
  // A second node showing the same mesh makes the full load yield the two triangles checked below.
  g.node("\"mesh\":0,\"translation\":[3,0,0]");
  g.scenes = "[{\"nodes\":[0,1]}]";
  Bytes b = g.glb();
  for (bool textured : {false, true}) {
    // Each round lets the failure strike one allocation later. The loop has no upper bound: it
    // ends when a load returns a mesh or an ASSERT fails.
    for (int32_t n = 0;; n++) {
      // Heap blocks and image pixel blocks are counted separately, so both are recorded before
      // each try and compared after it.
      int64_t live = surf_mem_live(), pixels = surf_memdisplay_get()->live_blocks;
      char msg[64];
      surf_mem_fail_after(n);
      surf_mesh* m = surf_glb_load(b.data(), b.size(), nullptr, 0, textured, msg, sizeof msg);
      // Failure injection is switched off at once, so that it cannot affect the checks and
      // clean-up that follow.
      surf_mem_fail_after(-1);
      if (m) {
        EXPECT_EQ(surf_mesh_tris(m), 2);
        surf_mesh_free(m);
        EXPECT_EQ(surf_mem_live(), live);
        EXPECT_EQ(surf_memdisplay_get()->live_blocks, pixels);
        break;
      }
      EXPECT_STREQ(msg, "out of memory") << n;
      // A leak ends the test at once, with n naming the allocation whose failure path caused it.
      ASSERT_EQ(surf_mem_live(), live) << "allocation " << n;
      ASSERT_EQ(surf_memdisplay_get()->live_blocks, pixels) << "allocation " << n;
    }
  }
}

}  // namespace
