"""surfer.mesh and Mesh: loading .glb files (ours and real ones), the error
texts, the calling rules, rendering options, destroy, and the generated cube
against its golden pictures."""
import glob
import json
import os
import struct
import subprocess
import sys

import pytest
import surfer

from glbfiles import checker, cube, pack, pack_gltf, triangle
from surfer_scene import scene  # noqa: F401 (fixture)

MODELS = '/usr/share/assimp/models'
GENERATOR = MODELS + '/glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode'
GOLDEN = os.path.join(os.path.dirname(__file__), '..', 'golden')
RENDER_ERROR = 'render needs an RGB565 or ARGB image'


def pixels(img):
    return bytes(memoryview(img))


def drawn(img):
    """How many pixels are not zero."""
    mv = memoryview(img).cast('B')
    bpp = 2 if img.format == 0 else 4
    return sum(1 for y in range(img.h) for x in range(img.w)
               if any(mv[y * img.stride + x * bpp + k] for k in range(bpp)))


@pytest.fixture
def img(scene):
    return surfer.image_new(64, 48, 1)


# ---------------------------------------------------------------------------
# Errors and calling rules
# ---------------------------------------------------------------------------

def dead_mesh():
    m = surfer.mesh(triangle())
    m.destroy()
    return m


def dead_image():
    i = surfer.image_new(4, 4)
    i.destroy()
    return i


@pytest.mark.parametrize('call, exc, text', [
    pytest.param(lambda i: surfer.mesh(b'not a glb at all....'), ValueError, 'glb: not a glTF 2 .glb', id='not-glb'),
    pytest.param(lambda i: surfer.mesh(pack('{"a":')), ValueError, 'glb: bad glTF JSON', id='bad-json'),
    pytest.param(lambda i: surfer.mesh(pack({'asset': {}})), ValueError, 'glb: no meshes', id='no-meshes'),
    pytest.param(lambda i: surfer.mesh(cube()[:200]), ValueError, 'glb: no JSON chunk', id='cut-short'),
    pytest.param(lambda i: surfer.mesh(3), TypeError, None, id='glb-not-a-buffer'),
    pytest.param(lambda i: surfer.mesh(triangle(), 3), TypeError, None, id='texture-not-a-buffer'),
    pytest.param(lambda i: surfer.mesh(glb=triangle()), TypeError, None, id='keywords'),
    pytest.param(lambda i: dead_mesh().render(i, 0, 0, 0, 10), ValueError, 'mesh destroyed', id='mesh-destroyed'),
    pytest.param(lambda i: surfer.mesh(triangle()).render(3, 0, 0, 0, 10), TypeError, 'expected surfer Image',
                 id='not-an-image'),
    pytest.param(lambda i: surfer.mesh(triangle()).render(dead_image(), 0, 0, 0, 10), ValueError, 'image destroyed',
                 id='image-destroyed'),
    pytest.param(lambda i: surfer.mesh(triangle()).render(surfer.image_new(4, 4, 2), 0, 0, 0, 10), ValueError,
                 RENDER_ERROR, id='a8-refused'),
    pytest.param(lambda i: type(surfer.mesh(triangle())).render(i, i, 0, 0, 0, 10), TypeError,
                 'expected surfer Mesh', id='self-not-a-mesh'),
    pytest.param(lambda i: surfer.mesh(triangle()).render(i, 0, 0, 0), TypeError, None, id='too-few'),
    pytest.param(lambda i: surfer.mesh(triangle()).render(i, 0, 0, 0, 1, 0, 0, None, 5), TypeError, None,
                 id='too-many'),
    pytest.param(lambda i: surfer.mesh(triangle()).render(i, 0, 0, 0, scale=1), TypeError, None,
                 id='render-keywords'),
    pytest.param(lambda i: type(surfer.mesh(triangle()))(), TypeError, None, id='no-constructor'),
])
def test_errors(img, call, exc, text):
    with pytest.raises(exc) as e:
        call(img)
    if text is not None:
        assert str(e.value) == text


def test_destroy_frees_once(img):
    m = surfer.mesh(cube())
    assert m.tris == 12
    m.destroy()
    assert m.tris == 0
    m.destroy()
    with pytest.raises(ValueError, match='mesh destroyed'):
        m.render(img, 0, 0, 0, 10)


# ---------------------------------------------------------------------------
# Rendering options
# ---------------------------------------------------------------------------

def test_centre_defaults_to_the_middle(img):
    m = surfer.mesh(cube())
    m.render(img, 20, 30, 0, 12)
    default = pixels(img)
    again = surfer.image_new(64, 48, 1)
    m.render(again, 20, 30, 0, 12, 32.0, 24.0)
    assert pixels(again) == default
    moved = surfer.image_new(64, 48, 1)
    m.render(moved, 20, 30, 0, 12, 20)  # cx alone: cy stays the middle
    assert pixels(moved) != default
    assert drawn(moved) == drawn(img)


@pytest.mark.parametrize('double_sided, cull, seen', [
    (False, (), False), (True, (), True),
    (False, (None,), False), (True, (None,), True),
    (True, (True,), False), (True, (1,), False),
    (False, (False,), True), (False, (0,), True), (False, ('',), True),
])
def test_cull_from_behind(img, double_sided, cull, seen):
    m = surfer.mesh(triangle(double_sided))
    m.render(img, 0, 180, 0, 14, 32, 24, *cull)  # turned to show its back
    assert (drawn(img) > 0) == seen


def test_render_does_not_clear_and_draws_rgb565(scene):
    m = surfer.mesh(cube())
    img = surfer.image_new(40, 40)
    img.fill(0x001F)
    m.render(img, 30, 40, 0, 8)
    mv = memoryview(img).cast('H')
    assert mv[0] == 0x001F                      # a corner the cube does not reach
    assert mv[20 * img.stride // 2 + 20] != 0x001F


# ---------------------------------------------------------------------------
# Real files
# ---------------------------------------------------------------------------

def assimp_file(rel):
    path = os.path.join(MODELS, rel)
    if not os.path.exists(path):
        pytest.skip('assimp-testmodels is not installed (scripts/install-deps.sh test)')
    with open(path, 'rb') as f:
        return f.read()


@pytest.mark.parametrize('rel, result', [
    ('glTF2/BoxTextured-glTF-Binary/BoxTextured.glb', 12),
    ('glTF2/BoxBadNormals-glTF-Binary/BoxBadNormals.glb', 12),
    ('glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb', 'glb: bad POSITION accessor'),
    ('glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb', 'glb: mesh too big (>64k vertices)'),
    ('glTF/BoxTextured-glTF-Binary/BoxTextured.glb', 'glb: not a glTF 2 .glb'),
])
def test_assimp_binaries(img, rel, result):
    data = assimp_file(rel)
    if isinstance(result, str):
        with pytest.raises(ValueError) as e:
            surfer.mesh(data)
        assert str(e.value) == result
        return
    for textured in (False, True):
        m = surfer.mesh(data, None, textured)
        assert m.tris == result
        m.render(img, 30, 40, 0, 14)
        assert drawn(img) > 100
        m.destroy()


def test_every_assimp_binary_is_listed():
    found = sorted(os.path.relpath(p, MODELS) for p in glob.glob(MODELS + '/glTF2/*-glTF-Binary/*.glb'))
    if not found:
        pytest.skip('assimp-testmodels is not installed (scripts/install-deps.sh test)')
    assert len(found) == 4


@pytest.mark.parametrize('n', range(16))
def test_primitive_modes(scene, n):
    path = '%s/Mesh_PrimitiveMode_%02d.gltf' % (GENERATOR, n)
    if not os.path.exists(path):
        pytest.skip('assimp-testmodels is not installed (scripts/install-deps.sh test)')
    data = pack_gltf(path)
    if n == 6 or n >= 13:
        assert surfer.mesh(data).tris == 2
    else:
        with pytest.raises(ValueError, match='^glb: no triangles$'):
            surfer.mesh(data)


def node_tree(with_scene):
    """Two meshes under nodes with every kind of transform, children drawn twice
    when there is no scene."""
    pos = struct.pack('<18f', 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1)
    ix = struct.pack('<6B', 0, 1, 2, 3, 4, 5)
    doc = {
        'asset': {'version': '2.0'},
        'buffers': [{'byteLength': 80}],
        'bufferViews': [{'buffer': 0, 'byteLength': 72, 'byteStride': 12},
                        {'buffer': 0, 'byteOffset': 72, 'byteLength': 6}],
        'accessors': [{'bufferView': 0, 'componentType': 5126, 'count': 6, 'type': 'VEC3'},
                      {'bufferView': 0, 'byteOffset': 12, 'componentType': 5126, 'count': 5, 'type': 'VEC3'},
                      {'bufferView': 1, 'componentType': 5121, 'count': 6, 'type': 'SCALAR'}],
        'meshes': [{'primitives': [{'attributes': {'POSITION': 0}, 'indices': 2}]},
                   {'primitives': [{'attributes': {'POSITION': 1}}, {'attributes': {'POSITION': 0}, 'mode': 1}]}],
        'nodes': [{'mesh': 0, 'children': [1, 2], 'matrix': [2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 1, 0, 1]},
                  {'mesh': 1, 'rotation': [0.2, 0.1, 1, 0.7], 'scale': [1, 3, 1], 'translation': [0, 0, 4]},
                  {'mesh': 0, 'children': [1], 'rotation': [0, 0, 0, 3]}],
    }
    if with_scene:
        doc['scene'] = 0
        doc['scenes'] = [{'nodes': [0]}]
    return pack(doc, pos + ix)


def test_against_tinygltf(scene, tmp_path):
    tool = os.path.join(os.path.dirname(sys.executable), 'tests', 'peers', 'glb_vs_tinygltf')
    if not os.path.exists(tool):
        pytest.skip('tinygltf is not installed (scripts/install-deps.sh test)')
    files = {'cube': cube(), 'cube_bin': cube('bin'), 'cube_uri': cube('uri', True), 'triangle': triangle(),
             'tree': node_tree(True), 'tree_no_scene': node_tree(False)}
    for path in glob.glob(GENERATOR + '/*.gltf'):
        files[os.path.basename(path)] = pack_gltf(path)
    for name, data in files.items():
        (tmp_path / (name + '.glb')).write_bytes(data)
    run = subprocess.run([tool] + sorted(str(p) for p in tmp_path.iterdir()), capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert '%d compared, 0 disagree' % len(files) in run.stdout, run.stdout


# ---------------------------------------------------------------------------
# The cube against its golden pictures
# ---------------------------------------------------------------------------

def cube_picture(m, fmt=0):
    img = surfer.image_new(96, 72, fmt)
    img.fill(surfer.rgb(16, 24, 40))
    m.render(img, 25, -35, 0, 26)
    return img


def matches_golden(img, name):
    path = os.path.join(GOLDEN, name)
    png = surfer.write_png(img)
    if os.environ.get('VORPA_UPDATE_GOLDEN'):
        os.makedirs(GOLDEN, exist_ok=True)
        with open(path, 'wb') as f:
            f.write(png)
    with open(path, 'rb') as f:
        golden = surfer.image(f.read())
    ours = surfer.image(png)
    return pixels(ours) == pixels(golden)


@pytest.mark.parametrize('name, make', [
    ('mesh_cube.png', lambda: surfer.mesh(cube())),
    ('mesh_cube_checker.png', lambda: surfer.mesh(cube('bin'), None, True)),
])
def test_cube_golden(scene, name, make):
    assert matches_golden(cube_picture(make()), name)


def test_texture_bytes_from_outside(scene):
    inside = cube_picture(surfer.mesh(cube('bin'), None, True))
    outside = cube_picture(surfer.mesh(cube('uri'), checker(), True))
    assert pixels(outside) == pixels(inside)
    missing = cube_picture(surfer.mesh(cube('uri'), None, True))  # white faces, shaded
    assert pixels(missing) != pixels(inside)


def test_baked_texture_is_one_texel_per_triangle(scene):
    baked = cube_picture(surfer.mesh(cube('bin')))
    textured = cube_picture(surfer.mesh(cube('bin'), None, True))
    assert pixels(baked) != pixels(textured)
    assert surfer.mesh(cube('bin')).tris == 12
