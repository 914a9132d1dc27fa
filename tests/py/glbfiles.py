"""Small .glb files for the mesh tests: a packer for glTF documents (or a
.gltf file with its .bin beside it) and a generated cube."""
import json
import os
import struct

from surfer_scene import png_rgba


def pack(doc, bin_data=b''):
    """The .glb bytes of a glTF document (a dict or JSON text) and its BIN data."""
    text = (doc if isinstance(doc, str) else json.dumps(doc)).encode()
    text += b' ' * (-len(text) % 4)
    bin_data = bytes(bin_data) + b'\0' * (-len(bin_data) % 4)
    chunks = struct.pack('<II', len(text), 0x4E4F534A) + text
    if bin_data:
        chunks += struct.pack('<II', len(bin_data), 0x004E4942) + bin_data
    return struct.pack('<III', 0x46546C67, 2, 12 + len(chunks)) + chunks


def pack_gltf(path):
    """A .gltf file whose one buffer is a .bin file beside it, packed as .glb."""
    with open(path) as f:
        doc = json.load(f)
    data = b''
    for buf in doc.get('buffers', []):
        with open(os.path.join(os.path.dirname(path), buf.pop('uri')), 'rb') as f:
            data += f.read()
    return pack(doc, data)


FACES = [((1, 0, 0), (0, 1, 0)), ((-1, 0, 0), (0, 1, 0)), ((0, 1, 0), (0, 0, 1)),
         ((0, -1, 0), (0, 0, 1)), ((0, 0, 1), (1, 0, 0)), ((0, 0, -1), (1, 0, 0))]
FACE_COLOURS = [(230, 60, 50), (60, 200, 80), (70, 110, 240), (240, 210, 60), (200, 80, 220), (80, 220, 230)]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def checker(n=8, a=(250, 250, 250), b=(40, 40, 40)):
    """PNG bytes of an n x n checkerboard."""
    return png_rgba(n, n, [(a if (x + y) % 2 == 0 else b) + (255,) for y in range(n) for x in range(n)])


def cube(texture='none', double_sided=False):
    """A cube of side 2: four vertices per face, counter-clockwise from outside.
    texture 'none' colours the faces by COLOR_0; 'bin' puts a checker in the
    BIN chunk; 'uri' names an outside file (the caller passes the bytes)."""
    pos, col, uv, idx = [], [], [], []
    for f, (n, u) in enumerate(FACES):
        v = cross(n, u)
        for k, (su, sv) in enumerate([(-1, -1), (1, -1), (1, 1), (-1, 1)]):
            pos += [n[i] + su * u[i] + sv * v[i] for i in range(3)]
            col += FACE_COLOURS[f]
            uv += [(su + 1) / 2, (1 - sv) / 2]
        idx += [4 * f + k for k in (0, 1, 2, 0, 2, 3)]
    blobs = [struct.pack('<%df' % len(pos), *pos), bytes(col), struct.pack('<%df' % len(uv), *uv),
             struct.pack('<%dH' % len(idx), *idx)]
    if texture == 'bin':
        blobs.append(checker())
    data, views = b'', []
    for b in blobs:
        data += b'\0' * (-len(data) % 4)
        views.append({'buffer': 0, 'byteOffset': len(data), 'byteLength': len(b)})
        data += b
    attrs = {'POSITION': 0, 'COLOR_0': 1}
    doc = {
        'asset': {'version': '2.0'},
        'buffers': [{'byteLength': len(data)}],
        'bufferViews': views,
        'accessors': [
            {'bufferView': 0, 'componentType': 5126, 'count': 24, 'type': 'VEC3'},
            {'bufferView': 1, 'componentType': 5121, 'count': 24, 'type': 'VEC3', 'normalized': True},
            {'bufferView': 2, 'componentType': 5126, 'count': 24, 'type': 'VEC2'},
            {'bufferView': 3, 'componentType': 5123, 'count': 36, 'type': 'SCALAR'},
        ],
        'meshes': [{'primitives': [{'attributes': attrs, 'indices': 3}]}],
        'nodes': [{'mesh': 0}],
        'scene': 0,
        'scenes': [{'nodes': [0]}],
    }
    if double_sided:
        doc['materials'] = [{'doubleSided': True}]
        doc['meshes'][0]['primitives'][0]['material'] = 0
    if texture != 'none':
        del attrs['COLOR_0']
        attrs['TEXCOORD_0'] = 2
        doc['images'] = [{'bufferView': 4, 'mimeType': 'image/png'} if texture == 'bin' else {'uri': 'checker.png'}]
        doc['textures'] = [{'source': 0}]
        doc['materials'] = [{'pbrMetallicRoughness': {'baseColorTexture': {'index': 0}}}]
        doc['meshes'][0]['primitives'][0]['material'] = 0
    return pack(doc, data)


def triangle(double_sided=None):
    """One counter-clockwise triangle facing +z; a material when double_sided is given."""
    pos = struct.pack('<9f', -1, -1, 0, 1, -1, 0, 0, 1, 0)
    doc = {
        'asset': {'version': '2.0'},
        'buffers': [{'byteLength': len(pos)}],
        'bufferViews': [{'buffer': 0, 'byteLength': len(pos)}],
        'accessors': [{'bufferView': 0, 'componentType': 5126, 'count': 3, 'type': 'VEC3'}],
        'meshes': [{'primitives': [{'attributes': {'POSITION': 0}}]}],
        'nodes': [{'mesh': 0}],
        'scenes': [{'nodes': [0]}],
    }
    if double_sided is not None:
        doc['materials'] = [{'doubleSided': double_sided}]
        doc['meshes'][0]['primitives'][0]['material'] = 0
    return pack(doc, pos)
