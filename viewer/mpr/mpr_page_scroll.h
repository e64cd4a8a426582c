// The page-scroll rules of the MPR documents: the direction correction after the way the
// source slices were stacked, and the plane steps of the target and oblique documents.
#pragma once

class C3dDataCube;
class CInteractivePlane;

// Which document scrolls: the target in Standard MPR, a plane document in series or plane
// mode, or any document in Multi Oblique MPR.
enum class EMprScrollKind { kTarget, kOther, kOblique };

// The plane of a base view code (0 axial, 1 sagittal, 2 coronal) as a plane number (0
// coronal, 1 sagittal, 2 axial); -1 for any other code.
int PlaneOfBaseViewCode(int code);

// True when the step count is to be negated. plane: for the target and other kinds the base
// view, for the oblique kind the document's plane (the base view for the target document),
// as plane numbers; dominant: the source series' dominant plane (any value outside 0..2 is
// unknown and never equals the base view).
bool MprScrollNegates(EMprScrollKind kind, int plane, int dominant, const C3dDataCube& cube);

// Moves the plane by its unit normal × spacing × delta; when it moved (the centre stays in
// the volume) the plane recentres on its references. True when it moved.
bool StepPlaneAlongNormal(CInteractivePlane& plane, double spacing, int delta, bool recentre);
