# Expected stack geometry of each folder of DICOM files, from the positions and orientations
# that dcm2json reports: spacing, gap, collinearity, dominant plane, largest normal spread
# (degrees) and whether all planes are equal.
import json, math, os, subprocess, sys

def tag(ds, t):
    return ds[t]["Value"]

def sub(a, b): return [a[i] - b[i] for i in range(3)]
def dot(a, b): return sum(a[i] * b[i] for i in range(3))
def norm(a):
    n = math.sqrt(dot(a, a))
    return [x / n for x in a] if n else a
def cross(a, b):
    return [a[1]*b[2]-a[2]*b[1], a[2]*b[0]-a[0]*b[2], a[0]*b[1]-a[1]*b[0]]

root = sys.argv[1]
for name in sorted(os.listdir(root)):
    folder = os.path.join(root, name)
    if not os.path.isdir(folder): continue
    images = []
    for f in sorted(os.listdir(folder)):
        ds = json.loads(subprocess.check_output(["dcm2json", os.path.join(folder, f)]))
        o = [float(x) for x in tag(ds, "00200037")]
        p = [float(x) for x in tag(ds, "00200032")]
        t = float(tag(ds, "00180050")[0])
        images.append((p, o[:3], o[3:], t))
    n = len(images)
    p0, pl = images[0][0], images[-1][0]
    spacing = math.dist(p0, pl) / (n - 1)
    gap = math.dist(images[0][0], images[1][0]) - images[0][3]
    line = norm(sub(pl, p0))
    collinear = True
    normals = [norm(cross(r, c)) for (_, r, c, _) in images]
    for i, (p, r, c, t) in enumerate(images):
        e = [(p0[k] * (n - 1 - i) + pl[k] * i) / (n - 1) for k in range(3)]
        if math.dist(p, e) > 0.1 or abs(dot(normals[i], line)) < 0.9999 or abs(t - images[0][3]) > 0.01:
            collinear = False
    s = [sum(v[k] for v in normals) for k in range(3)]
    if s[2] < 0: s = [-x for x in s]
    angle_z = math.degrees(math.acos(max(-1, min(1, dot(norm(s), [0, 0, 1])))))
    plane = 2 if angle_z < 45 else (1 if abs(s[0]) > abs(s[1]) else 0)
    spread = max(math.degrees(math.acos(max(-1, min(1, dot(v, norm(s)))))) for v in normals)
    same = all(im[0] == images[0][0] and im[1] == images[0][1] and im[2] == images[0][2] for im in images)
    print(name, "%.6f" % spacing, "%.6f" % gap, int(collinear), plane, "%.6f" % spread, int(same))
