"""Sprite-sheet metadata carried in PNG text chunks.

A sheet's animation ("Animation": frames laid side by side, fps, loop,
anchor, and any keys a writer adds) and its hitboxes ("Hitboxes") travel as
"key=value" tokens in tEXt chunks, so any PNG tool keeps them. Reading never
raises on a damaged file: a truncated or oversized chunk ends the walk, a
text without its NUL is skipped, bad tokens and boxes are ignored. Only the
tagging functions raise, ValueError "not a PNG", on bytes that are not one
(or have no IHDR), and for a value that would not read back.
"""
import zlib

MAGIC = b'\x89PNG\r\n\x1a\n'
ANCHORS = ('topleft', 'center', 'bottom')
# Effects grow from their middle; everything else stands on the ground.
CENTERED = ('explosion', 'explode', 'blast', 'smoke', 'spark', 'sparkle', 'flame', 'burn',
            'splash', 'bubble', 'shine')


def _chunks(png):
    """(type, data, start, end) of each chunk, until one would end past the
    data or after IEND."""
    pos, n = len(MAGIC), len(png)
    while pos + 12 <= n:
        size = int.from_bytes(png[pos:pos + 4], 'big')
        end = pos + 12 + size
        if end > n:
            return
        kind = bytes(png[pos + 4:pos + 8])
        yield kind, bytes(png[pos + 8:pos + 8 + size]), pos, end
        if kind == b'IEND':
            return
        pos = end


def _is_png(png):
    return isinstance(png, (bytes, bytearray, memoryview)) and bytes(png[:8]) == MAGIC


def _text(png, keyword):
    """The first tEXt of that keyword, as str, or None."""
    if not _is_png(png):
        return None
    key = keyword.encode('latin-1')
    for kind, data, _, _ in _chunks(png):
        if kind == b'tEXt' and b'\0' in data:
            k, text = data.split(b'\0', 1)
            if k == key:
                return text.decode('latin-1')
    return None


def _value(v):
    for conv in (int, float):
        try:
            return conv(v)
        except ValueError:
            pass
    return v


def parse(text):
    """'key=value' tokens to a dict; numbers become int or float."""
    out = {}
    for token in text.split():
        if '=' in token:
            k, v = token.split('=', 1)
            out[k] = _value(v)
    return out


def unparse(meta):
    """The dict as tokens, keys sorted, None values left out; ValueError for
    a key or value that would not read back (white space splits a token, a
    key ends at its first "=", and a PNG text chunk holds Latin-1 without NUL)."""
    tokens = []
    for k in sorted(meta):
        if meta[k] is None:
            continue
        key, value = str(k), str(meta[k])
        if '=' in key or _spaced(key) or not _latin1(key):
            raise ValueError('bad animation key %r' % (key,))
        if _spaced(value):
            raise ValueError('the value of %s has white space in it: %r' % (key, value))
        if not _latin1(value):
            raise ValueError('the value of %s is not Latin-1 text: %r' % (key, value))
        tokens.append('%s=%s' % (key, value))
    return ' '.join(tokens)


def _spaced(text):
    return any(c.isspace() for c in text)


def _latin1(text):
    return '\0' not in text and all(ord(c) < 256 for c in text)


def size_of(png):
    """(width, height) from IHDR, or None."""
    if not _is_png(png):
        return None
    for kind, data, _, _ in _chunks(png):
        if kind == b'IHDR' and len(data) >= 8:
            return int.from_bytes(data[0:4], 'big'), int.from_bytes(data[4:8], 'big')
    return None


def info(png):
    """The animation of a sheet: its keys plus frames, fw, fh, w and h, with
    fps 10, loop 1 and anchor "bottom" by default; None without one."""
    text = _text(png, 'Animation')
    if text is None:
        return None
    try:
        meta = parse(text)
        frames = int(meta.get('frames', 1))
    except (TypeError, ValueError, OverflowError):
        return None
    size = size_of(png)
    if frames < 1 or size is None:
        return None
    w, h = size
    # More frames than pixels across would make frames 0 wide: not a sheet.
    if w // frames < 1:
        return None
    meta.update(frames=frames, fw=w // frames, fh=h, w=w, h=h)
    for k, v in (('fps', 10), ('loop', 1), ('anchor', 'bottom')):
        meta.setdefault(k, v)
    return meta


def hitboxes(png):
    """[(x, y, w, h), ...] in pixels of one frame; malformed or empty boxes skipped."""
    text = _text(png, 'Hitboxes')
    if text is None:
        return []
    boxes = parse(text).get('boxes')
    out = []
    for item in str(boxes if boxes is not None else '').split(';'):
        parts = item.split(',')
        if len(parts) != 4:
            continue
        try:
            x, y, w, h = (int(p) for p in parts)
        except ValueError:
            continue
        if w > 0 and h > 0:
            out.append((x, y, w, h))
    return out


def _chunk(kind, data):
    return len(data).to_bytes(4, 'big') + kind + data + (zlib.crc32(kind + data) & 0xFFFFFFFF).to_bytes(4, 'big')


def _splice_text(png, keyword, text):
    """png with every tEXt of keyword removed and, unless text is None, one
    new one placed right after IHDR."""
    if not _is_png(png):
        raise ValueError('not a PNG')
    key = keyword.encode('latin-1')
    new = None
    if text is not None:
        new = _chunk(b'tEXt', key + b'\0' + text.encode('latin-1', 'replace'))
    out = [MAGIC]
    for kind, data, start, end in _chunks(png):
        if kind == b'tEXt' and data.split(b'\0', 1)[0] == key:
            continue
        out.append(bytes(png[start:end]))
        if kind == b'IHDR' and new is not None:
            out.append(new)
            new = None
    if new is not None:
        raise ValueError('not a PNG (no IHDR chunk to tag)')
    return b''.join(out)


def tag(png, meta):
    """png with its Animation text set to meta."""
    return _splice_text(png, 'Animation', unparse(meta))


def tag_hitboxes(png, boxes):
    """png with its Hitboxes text set to boxes (an empty list removes it)."""
    text = None
    if boxes:
        text = 'boxes=' + ';'.join('%d,%d,%d,%d' % tuple(b) for b in boxes)
    return _splice_text(png, 'Hitboxes', text)


def untag(png):
    """png without Animation text."""
    return _splice_text(png, 'Animation', None)


def anchor_for(action):
    """"center" for the actions that grow from their middle, else "bottom"."""
    return 'center' if action in CENTERED else 'bottom'


def place(sizes, anchor='bottom'):
    """(W, H, offsets) of frames of sizes [(w, h), ...] in one W x H box."""
    if not sizes:
        return 0, 0, []
    W = max(w for w, _ in sizes)
    H = max(h for _, h in sizes)
    if anchor == 'topleft':
        offs = [(0, 0) for _ in sizes]
    elif anchor == 'center':
        offs = [((W - w) // 2, (H - h) // 2) for w, h in sizes]
    else:
        offs = [((W - w) // 2, H - h) for w, h in sizes]
    return W, H, offs
