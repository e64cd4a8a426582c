"""Phantom series written through dump2dcm, built by volslice, checked against numpy."""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

VOLSLICE = sys.argv[1]
ROOT = tempfile.mkdtemp(prefix='zor_volslice_')


def write_series(name, slices, positions, row=(1, 0, 0), col=(0, 1, 0), spacing=1.0,
                 signed=True, slopes=None):
    folder = os.path.join(ROOT, name)
    os.makedirs(folder)
    for k, (pixels, pos) in enumerate(zip(slices, positions)):
        raw = os.path.join(folder, '%03d.raw' % k)
        pixels.astype('<i2' if signed else '<u2').tofile(raw)
        slope = 1.0 if slopes is None else slopes[k]
        ds = lambda v: '\\'.join('%.6f' % x for x in v)
        dump = f"""(0008,0016) UI =CTImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.2.1143.{os.getpid()}.{len(name)}.{k + 1}]
(0008,0060) CS [CT]
(0010,0020) LO [PHANTOM]
(0020,000d) UI [1.2.826.0.1.3680043.2.1143.{os.getpid()}]
(0020,000e) UI [1.2.826.0.1.3680043.2.1143.{os.getpid()}.{len(name)}]
(0020,0011) IS [1]
(0020,0013) IS [{k + 1}]
(0020,0032) DS [{ds(pos)}]
(0020,0037) DS [{ds(tuple(row) + tuple(col))}]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US {pixels.shape[0]}
(0028,0011) US {pixels.shape[1]}
(0028,0030) DS [{spacing:.6f}\\{spacing:.6f}]
(0018,0050) DS [1.0]
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US {1 if signed else 0}
(0028,1052) DS [0]
(0028,1053) DS [{slope}]
(7fe0,0010) OW ={raw}
"""
        path = os.path.join(folder, '%03d.dump' % k)
        with open(path, 'w') as f:
            f.write(dump)
        subprocess.run(['dump2dcm', '-q', path, os.path.join(folder, '%03d.dcm' % k)], check=True)
        os.remove(path)
        os.remove(raw)
    return folder


def run(folder, *args):
    out = os.path.join(ROOT, 'out.raw')
    cmd = [VOLSLICE, folder] + list(args) + (['--out', out] if args else [])
    text = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    pixels = np.fromfile(out, dtype='<i2') if args else None
    return text, pixels


def dims(text):
    for line in text.splitlines():
        if line.startswith('dims '):
            return tuple(int(v) for v in line.split()[1:])
    raise AssertionError(text)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


# The main phantom: 64 x 64 x 40, 1 mm isotropic; two spheres, an oblique rod, a one-voxel
# bead, on a linear ramp with negative values.
X, Y, Z = 64, 64, 40
z, y, x = np.mgrid[0:Z, 0:Y, 0:X].astype(float)
vol = (x * 10 + y * 3 - 900).astype(np.int64)
vol[(x - 20) ** 2 + (y - 22) ** 2 + (z - 15) ** 2 < 36] = 1500
vol[(x - 44) ** 2 + (y - 40) ** 2 + (z - 25) ** 2 < 49] = 1200
t = np.clip(((x - 10) * 1 + (y - 10) * 1 + (z - 5) * 0.5) / 2.25, 0, 30)
rod = (x - 10 - t) ** 2 + (y - 10 - t) ** 2 + (z - 5 - 0.5 * t) ** 2 < 4
vol[rod] = 1800
vol[30, 33, 31] = 3000
vol = vol.astype(np.int16)
main = write_series('main', list(vol), [(0, 0, k) for k in range(Z)])
text, plane = run(main, '--plane', '2', '10')
check(dims(text) == (64, 64, 39), text)
check('flips 0 0 0' in text, text)
check(np.array_equal(plane, vol[10].ravel()), 'axial plane 10')
text, plane = run(main, '--plane', '0', '20')
# Coronal plane: row j is voxel row y = dimY - 1 - 20 of plane z = dimZ - 1 - j.
check(np.array_equal(plane.reshape(39, 64), vol[38::-1, 63 - 20, :]), 'coronal plane 20')
text, mip = run(main, '--frame', '0,0,0,1,0,0,0,1,0', '--size', '64,64', '--spacing', '1',
                '--mip', '0,0,0,64,64,39')
check(np.array_equal(mip, vol[:39].max(axis=0).ravel()), 'full MIP')
check('box 0.000000' in text and 'kind mip' in text, text)
# The bead through an axial plane of quality 1 maps back through the printed geometry.
text, bead = run(main, '--frame', '0,0,30,1,0,0,0,1,0', '--size', '64,64', '--spacing', '1')
at = int(np.argmax(bead))
check(bead[at] == 3000 and at == 33 * 64 + 31, 'bead pixel %d' % at)
# Slabs of 5 mm: maximum, minimum and mean over planes 8..12.
for mode, reduce in (('max', lambda a: a.max(axis=0)), ('min', lambda a: a.min(axis=0)),
                     ('mean', lambda a: np.fix(a.astype(np.int64).sum(axis=0) / 5))):
    text, slab = run(main, '--frame', '0,0,10,1,0,0,0,1,0', '--size', '64,64', '--spacing', '1',
                     '--thickness', '5', '--mode', mode)
    check(np.array_equal(slab, reduce(vol[8:13]).astype(np.int16).ravel()), 'slab ' + mode)

# Head to feet: the origin at the last slice, the axial planes read backwards.
small = vol[:12, :32, :32].copy()
hf = write_series('headfeet', list(small), [(0, 0, -k) for k in range(12)])
text, plane = run(hf, '--plane', '2', '0')
check('flips 0 0 1' in text, text)
check(np.array_equal(plane, small[1].ravel()), 'head-to-feet plane 0')

# 2.5 mm slices: the aligned fill's blend in single precision.
thick = vol[:8, :32, :32].copy()
t25 = write_series('thick', list(thick), [(0, 0, 2.5 * k) for k in range(8)])
text, plane = run(t25, '--plane', '2', '6')
check(dims(text) == (32, 32, 18), text)
# Plane 6 lies between slices 2 (5 mm) and 3 (7.5 mm).
wa, wb = np.float32(abs((7.5 - 6) / 2.5)), np.float32(abs((5 - 6) / 2.5))
expected = np.trunc(thick[2].astype(np.float32) * wa + thick[3].astype(np.float32) * wb)
check(np.array_equal(plane, expected.astype(np.int16).ravel()), '2.5 mm plane 6')

# A repeated slice, rotated and tilted stacks build; per-slice slopes and unsigned values.
rep = write_series('repeated', [small[0], small[1], small[1], small[2]],
                   [(0, 0, 0), (0, 0, 1), (0, 0, 1), (0, 0, 2)])
text, _ = run(rep)
check(dims(text)[2] == 2, text)
c, s = np.cos(0.4), np.sin(0.4)
rot = write_series('rotated', list(small), [(0, 0, k) for k in range(12)], row=(c, s, 0), col=(-s, c, 0))
text, _ = run(rot)
check('axes 1.000000 0.000000 0.000000' in text, text)
tilt = write_series('tilted', list(small), [(0, 0.3 * k, k) for k in range(12)])
text, _ = run(tilt)
check(dims(text)[1] > 32, text)
slopes = write_series('slopes', [small[0], small[1], small[2]], [(0, 0, k) for k in range(3)],
                      slopes=[1.0, 2.0, 2.0])
text, plane = run(slopes, '--plane', '2', '0')
scaled = np.sign(small[0]) * np.floor(np.abs(small[0].astype(float) * 0.5) + 0.5)
check(np.array_equal(plane, scaled.astype(np.int16).ravel()), 'slope-scaled plane')
big = (np.arange(3 * 32 * 32).reshape(3, 32, 32) * 31 + 30000).astype(np.uint16)
uns = write_series('unsigned', list(big), [(0, 0, k) for k in range(3)], signed=False)
text, plane = run(uns, '--plane', '2', '1')
halved = np.sign(big[1]) * np.floor(np.abs(big[1].astype(float) * 0.5) + 0.5)
check(np.array_equal(plane, np.clip(halved, -32768, 32767).astype(np.int16).ravel()), 'unsigned plane')
shutil.rmtree(ROOT)
print('all phantoms passed')
