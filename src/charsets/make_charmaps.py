#!/usr/bin/env python3
"""Writes charmaps.inc: for each 8-bit character set, the character (as a
Unicode scalar, 0xFFFF where the set has none) at each of its 256 codes,
the Latin-2 letters without their diacritics, and the character at each
row and cell of the JIS X 0208 Kanji set (which the Japanese encodings
share). The byte tables of the translation are built from these maps by
byte_tables.cpp, the conversions to and from UTF-8 by unicode.cpp; the tests
compare the results with glibc's iconv, an independent source.

    python3 src/charsets/make_charmaps.py > src/charsets/charmaps.inc
"""
import codecs
import unicodedata

NONE = 0xFFFF


def from_codec(name, overrides=None):
    m = []
    for b in range(256):
        try:
            m.append(ord(bytes([b]).decode(name)))
        except UnicodeDecodeError:
            m.append(NONE)
    for b, u in (overrides or {}).items():
        m[b] = u
    return m


def from_high(chars):
    """ASCII and the C1 controls, then 160..255 as listed (None: no character)."""
    assert len(chars) == 96, len(chars)
    m = list(range(160))
    for c in chars:
        m.append(NONE if c is None else ord(c))
    return m


# Sets that neither Python nor glibc converts (DG International), or whose
# positions are written out here so that the glibc comparison is a real
# check (DEC Multinational, NeXT).
_ = None
DEC = from_high([
    _, '¡', '¢', '£', _, '¥', _, '§', '¤', '©', 'ª', '«', _, _, _, _,
    '°', '±', '²', '³', _, 'µ', '¶', '·', _, '¹', 'º', '»', '¼', '½', _, '¿',
    'À', 'Á', 'Â', 'Ã', 'Ä', 'Å', 'Æ', 'Ç', 'È', 'É', 'Ê', 'Ë', 'Ì', 'Í', 'Î', 'Ï',
    _, 'Ñ', 'Ò', 'Ó', 'Ô', 'Õ', 'Ö', 'Œ', 'Ø', 'Ù', 'Ú', 'Û', 'Ü', 'Ÿ', _, 'ß',
    'à', 'á', 'â', 'ã', 'ä', 'å', 'æ', 'ç', 'è', 'é', 'ê', 'ë', 'ì', 'í', 'î', 'ï',
    _, 'ñ', 'ò', 'ó', 'ô', 'õ', 'ö', 'œ', 'ø', 'ù', 'ú', 'û', 'ü', 'ÿ', _, _,
])
NEXT = list(range(128)) + [ord(c) for c in (
    '\u00a0ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏ'
    'ÐÑÒÓÔÕÖÙÚÛÜÝÞµ×÷'
    '©¡¢£\u2044¥ƒ§¤\u2019\u201c«\u2039\u203a\ufb01\ufb02'
    '®\u2013\u2020\u2021·¦¶\u2022\u201a\u201e\u201d»\u2026\u2030¬¿'
    '¹\u02cb´\u02c6\u02dc¯\u02d8\u02d9¨²\u02da¸³\u02dd\u02db\u02c7'
    '\u2014±¼½¾àáâãäåçèéêë'
    'ìÆíªîïðñŁØŒºòóôõ'
    'öæùúûıüýłøœßþÿ')] + [NONE, NONE]
# DG International: neither glibc nor Python converts it and no chart of it
# is at hand, so this layout (the Latin-1 letters and signs with Œ, œ and
# Ÿ) is a reconstruction that no reference has checked.
DG = from_high([
    _, 'Ÿ', 'ÿ', '¤', '£', '¥', '°', '¡', '¿', '©', '®', '«', '»', '¶', '§', '¢',
    'ª', 'º', 'ß', 'µ', '±', '×', '÷', '¬', '²', '³', '¹', '¼', '½', '¾', '·', '´',
    'Á', 'À', 'Â', 'Ä', 'Ã', 'Å', 'Æ', 'Ç', 'É', 'È', 'Ê', 'Ë', 'Í', 'Ì', 'Î', 'Ï',
    'Ñ', 'Ó', 'Ò', 'Ô', 'Ö', 'Õ', 'Ø', 'Œ', 'Ú', 'Ù', 'Û', 'Ü', 'Ý', 'Ð', 'Þ', '¨',
    'á', 'à', 'â', 'ä', 'ã', 'å', 'æ', 'ç', 'é', 'è', 'ê', 'ë', 'í', 'ì', 'î', 'ï',
    'ñ', 'ó', 'ò', 'ô', 'ö', 'õ', 'ø', 'œ', 'ú', 'ù', 'û', 'ü', 'ý', 'ð', 'þ', '¦',
])
# The old KOI-8: the Russian letters of KOI8-R at 192..255, nothing at 128..191.
KOI8 = from_codec('koi8_r')
for b in range(128, 192):
    KOI8[b] = NONE

MAPS = [
    ('U_LATIN2', from_codec('iso8859_2')),
    ('U_CYRILLIC', from_codec('iso8859_5')),
    ('U_HEBREW', from_codec('iso8859_8')),
    ('U_CP437', from_codec('cp437')),
    ('U_CP850', from_codec('cp850')),
    ('U_CP852', from_codec('cp852')),
    ('U_CP862', from_codec('cp862')),
    ('U_CP866', from_codec('cp866')),
    # The Macintosh set had the currency sign where the euro sign is now.
    ('U_MAC', from_codec('mac_roman', {0xDB: 0xA4})),
    ('U_HPR8', from_codec('hp_roman8')),
    ('U_DEC', DEC),
    ('U_NEXT', NEXT),
    ('U_DG', DG),
    ('U_KOI8', KOI8),
]


def base_letter(u):
    special = {'Ł': 'L', 'ł': 'l', 'Đ': 'D', 'đ': 'd', 'ß': 's'}
    ch = chr(u)
    if ch in special:
        return special[ch]
    d = unicodedata.normalize('NFD', ch)
    if d[0].isascii() and d[0].isalpha():
        return d[0]
    return None


def latin2_ascii():
    signs = {0xA0: ' ', 0xA8: '"', 0xB4: "'", 0xB8: ',', 0xAD: '-', 0xD7: 'x', 0xF7: '/',
             0xFF: '.'}
    t = []
    for b in range(256):
        if b < 128:
            t.append(b)
        elif b < 160:
            t.append(ord('?'))
        elif b in signs:
            t.append(ord(signs[b]))
        else:
            l = base_letter(ord(bytes([b]).decode('iso8859_2')))
            t.append(ord(l) if l else ord('?'))
    return t


def jis0208():
    """Row by row, 94 cells each: EUC-JP holds cell (r, c) at 0xA1 + r, 0xA1 + c."""
    m = []
    for r in range(94):
        for c in range(94):
            try:
                u = bytes([0xA1 + r, 0xA1 + c]).decode('euc_jp')
                m.append(ord(u) if len(u) == 1 else NONE)
            except UnicodeDecodeError:
                m.append(NONE)
    return m


def emit(name, values, ctype='uint16_t', fmt='0x{:04X}', size='256'):
    print(f'constexpr {ctype} {name}[{size}] = {{')
    for i in range(0, len(values), 8):
        print('    ' + ', '.join(fmt.format(v) for v in values[i:i + 8]) + ',')
    print('};')


print('// Generated by make_charmaps.py; do not edit.')
for name, m in MAPS:
    assert len(m) == 256, name
    emit(name, m)
emit('L2_ASCII', latin2_ascii(), 'unsigned char', '{:3d}')
emit('U_JIS0208', jis0208(), size='94 * 94')
