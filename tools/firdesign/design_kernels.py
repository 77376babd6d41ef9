#!/usr/bin/python3
"""Design the fixed FIR kernels of the ECG filter chains and write their C++ tables.

Every kernel is a linear-phase (symmetric) FIR with a fixed tap count. Its
zero-phase amplitude A(f) is linear in the first half of the taps, so each
property we need -- a given tap value, the sum of the taps (the DC gain), the
amplitude at a frequency (a -3 dB edge, the depth of a notch), the slope at a
frequency -- is one linear equation or bound in those taps.

- Notches: weighted least-squares fit of A(f) to a flat passband with the
  quoted taps, the DC gain, the depths and the -3 dB edges held exactly
  (solved in the null space of those equations), then Lawson's reweighting
  to even out the passband ripple.
- Low-passes and baseline filters: minimax by linear programming -- the
  least stopband peak (low-passes) or passband ripple (baselines) subject to
  the quoted taps, the DC gain, the listed response points and a monotonic
  transition.
- baseline-250 is built exactly: a unit impulse minus three cascaded 128-sample
  moving averages.

Notches and low-passes are designed with a DC gain of exactly 1: an ECG
filter must not change the amplitude of the signal (ST levels and averaged
beats are measured after it). Where a reference tap value was given for a
kernel with another DC gain, it is divided by that gain, so the shape of the
kernel is the same and only its level changes. Baseline filters keep their
own DC gains.

The notches weight the 0-40 Hz band, where the ECG's content lies, ten times
the rest of the passband: their quoted centre taps (the mean of the response)
ask for a little less or more than a flat passband, and this puts that
difference above the ECG band.

Run:   /usr/bin/python3 tools/firdesign/design_kernels.py [--check | --dry-run]
(about five minutes). It writes signal/FirKernelTables.inc (relative to the
repository root) and prints the achieved figures of every kernel. --dry-run
only prints them; --check compares the freshly designed tables with the
committed file and exits 1 when they differ. The design is deterministic.
"""

import math
import os
import sys

import numpy as np
import scipy.linalg
import scipy.optimize

DB3 = 10.0 ** (-3.0 / 20.0)
ECG_BAND_HZ = 40.0


def db(x):
    return 10.0 ** (x / 20.0)


# ---------------------------------------------------------------------------
# Symmetric FIR algebra

class Symmetric:
    """A symmetric FIR of n taps parametrised by its first ceil(n/2) taps."""

    def __init__(self, taps, rate):
        self.n = taps
        self.rate = float(rate)
        self.k = (taps + 1) // 2
        self.centre = (taps - 1) / 2.0
        idx = np.arange(self.k)
        self.weight = np.full(self.k, 2.0)
        if taps % 2 == 1:
            self.weight[-1] = 1.0          # the centre tap appears once
        self.offset = idx - self.centre      # distance of each tap from the centre

    def amp_rows(self, freqs):
        f = np.atleast_1d(np.asarray(freqs, dtype=float))
        w = 2.0 * np.pi * f[:, None] / self.rate
        return self.weight[None, :] * np.cos(w * self.offset[None, :])

    def slope_rows(self, freqs):
        f = np.atleast_1d(np.asarray(freqs, dtype=float))
        w = 2.0 * np.pi * f[:, None] / self.rate
        return -self.weight[None, :] * np.sin(w * self.offset[None, :]) * (
            2.0 * np.pi * self.offset[None, :] / self.rate)

    def tap_row(self, j):
        if j >= self.k:
            j = self.n - 1 - j
        row = np.zeros((1, self.k))
        row[0, j] = 1.0
        return row

    def full(self, half):
        half = np.asarray(half, dtype=float)
        tail = half[: self.n - self.k][::-1]
        return np.concatenate([half, tail])


def amplitude(h, rate, freqs):
    """Zero-phase amplitude of a symmetric kernel h (any length)."""
    h = np.asarray(h, dtype=float)
    c = (len(h) - 1) / 2.0
    f = np.atleast_1d(np.asarray(freqs, dtype=float))
    n = np.arange(len(h)) - c
    return np.cos(2.0 * np.pi * f[:, None] / rate * n[None, :]) @ h


def magnitude_db(h, rate, freqs):
    """Gain in dB, from the complex response, so it holds for any kernel."""
    h = np.asarray(h, dtype=float)
    f = np.atleast_1d(np.asarray(freqs, dtype=float))
    n = np.arange(len(h))
    resp = np.exp(-2j * np.pi * f[:, None] / rate * n[None, :]) @ h
    return 20.0 * np.log10(np.maximum(np.abs(resp), 1e-300))


def crossing(h, rate, lo, hi, level_db=-3.0, dc=1.0):
    """The frequency in [lo, hi] where the gain relative to dc crosses level_db."""
    ref = 20.0 * math.log10(abs(dc))
    g = lambda f: magnitude_db(h, rate, f)[0] - ref - level_db
    a, b = lo, hi
    ga = g(a)
    if ga * g(b) > 0:
        return float('nan')
    for _ in range(80):
        m = 0.5 * (a + b)
        gm = g(m)
        if ga * gm <= 0:
            b = m
        else:
            a, ga = m, gm
    return 0.5 * (a + b)


def solve(sym, rows, values, grid, target, weight):
    """Weighted least squares of amp(grid) to target with rows @ x = values exactly."""
    C = np.vstack(rows)
    d = np.asarray(values, dtype=float)
    x0 = np.linalg.lstsq(C, d, rcond=None)[0]
    Z = scipy.linalg.null_space(C)
    B = sym.amp_rows(grid)
    sw = np.sqrt(weight)[:, None]
    if Z.shape[1] == 0:
        x = x0
    else:
        y = np.linalg.lstsq(sw * (B @ Z), sw[:, 0] * (target - B @ x0), rcond=None)[0]
        x = x0 + Z @ y
    err = np.max(np.abs(C @ x - d))
    assert err < 1e-10, ("constraints not met", err)
    return x


# ---------------------------------------------------------------------------
# Target shapes

def notch_shape(f, centre, below, above):
    """Second-order notch magnitude with -3 dB half-widths below/above the centre."""
    delta = f - centre
    b = np.where(delta < 0, below, above)
    return np.abs(delta) / np.sqrt(delta * delta + b * b)


def grid_for(rate, taps, lo=0.0, hi=None, density=16):
    hi = rate / 2.0 if hi is None else hi
    count = max(2000, density * taps)
    return np.linspace(lo, hi, count)


# ---------------------------------------------------------------------------
# Kernel descriptions. "listed_dc" is the DC gain the reference figures were
# given for; the taps quoted with it are divided by it when the kernel is
# designed for unity gain ("unity").

class Kernel:
    def __init__(self, label, rate, taps, kind, listed_dc, quoted, **props):
        self.label = label
        self.rate = rate
        self.taps = taps
        self.kind = kind              # 'notch', 'lowpass', 'baseline'
        self.listed_dc = listed_dc
        self.quoted = quoted          # {tap index: value as listed}
        self.props = props
        self.unity = kind in ('notch', 'lowpass')
        self.dc = 1.0 if self.unity else listed_dc
        self.h = None

    def scaled_quoted(self):
        s = 1.0 / self.listed_dc if self.unity else 1.0
        return {j: v * s for j, v in self.quoted.items()}


def design_notch(k, extra_rows=(), extra_values=()):
    """Notch: flat passband, the quoted taps, exact depths and -3 dB edges.

    Around each notch, from one frequency bin (rate / taps) outside its -3 dB
    edges, the fit is left almost free: a kernel this short cannot follow a
    sharp notch shape, and forcing it to only spreads ripple into the
    passband. The passband is then made as even as possible with Lawson's
    reweighting, which tends to the minimax (equiripple) passband.
    """
    p = k.props
    sym = Symmetric(k.taps, k.rate)
    grid = grid_for(k.rate, k.taps)
    target = np.ones_like(grid)
    weight = np.ones_like(grid)
    margin = k.rate / k.taps
    stop = np.zeros_like(grid, dtype=bool)
    for (f0, lo, hi) in p['notches']:
        near = (grid > lo - margin) & (grid < hi + margin)
        stop |= near
        target[near] *= notch_shape(grid[near], f0, f0 - lo, hi - f0)
    weight[stop] = 1e-4
    # The ECG's main content lies below 40 Hz: keep the gain there closest to
    # the DC gain, and let the rest of the passband take up what the quoted
    # centre tap (the mean of the response) asks of the level.
    base = np.where(grid < ECG_BAND_HZ, p.get('ecg_weight', 10.0), 1.0)
    weight[~stop] = base[~stop]
    rows = [sym.amp_rows([0.0])]
    values = [k.dc]
    for j, v in k.scaled_quoted().items():
        rows.append(sym.tap_row(j))
        values.append(v)
    for (f, level) in p.get('edges', []):
        rows.append(sym.amp_rows([f]))
        values.append(k.dc * db(level))
    rows += list(extra_rows)
    values += list(extra_values)
    # A depth fixes |A(f)| only; try both signs of every depth and keep the
    # combination the plain least-squares fit likes best.
    depths = p.get('depths', [])
    best = None
    for signs in np.ndindex(*([2] * len(depths))):
        r = list(rows)
        v = list(values)
        for (f, depth), s in zip(depths, signs):
            r.append(sym.amp_rows([f]))
            v.append((1 if s == 0 else -1) * k.dc * db(depth))
        x = solve(sym, r, v, grid, target, weight)
        cost = np.sum(weight * (sym.amp_rows(grid) @ x - target) ** 2)
        if best is None or cost < best[0]:
            best = (cost, r, v, x)
    _, rows, values, x = best
    B = sym.amp_rows(grid)
    for _ in range(p.get('lawson', 20)):
        err = base * np.abs(B @ x - target)
        w = weight[~stop] * (err[~stop] / err[~stop].max() + 1e-3)
        weight[~stop] = w / w.max()
        x = solve(sym, rows, values, grid, target, weight)
    return sym.full(x)


def minimax(sym, equalities, inequalities, grid, target, weight=None):
    """Linear programme: minimise max weight * |A(f) - target| over the grid
    subject to rows @ x = value (equalities) and rows @ x <= value
    (inequalities). Returns the half taps and the achieved maximum error."""
    n = sym.k
    B = sym.amp_rows(grid)
    w = np.ones(len(grid)) if weight is None else weight
    wb = w[:, None] * B
    ones = -np.ones((len(grid), 1))
    a_ub = [np.hstack([wb, ones]), np.hstack([-wb, ones])]
    b_ub = [w * target, -w * target]
    if inequalities:
        rows, vals = zip(*inequalities)
        a_ub.append(np.hstack([np.vstack(rows), np.zeros((len(rows), 1))]))
        b_ub.append(np.array(vals, dtype=float))
    rows, vals = zip(*equalities)
    a_eq = np.hstack([np.vstack(rows), np.zeros((len(rows), 1))])
    c = np.zeros(n + 1)
    c[-1] = 1.0
    res = scipy.optimize.linprog(c, A_ub=np.vstack(a_ub), b_ub=np.concatenate(b_ub),
                                 A_eq=a_eq, b_eq=np.array(vals, dtype=float),
                                 bounds=[(None, None)] * (n + 1), method='highs')
    assert res.status == 0, (res.message,)
    x = res.x[:n]
    # The solver meets equalities only to its feasibility tolerance; project
    # onto them so the DC gain and the quoted taps hold to rounding.
    C = a_eq[:, :n]
    x = x + np.linalg.lstsq(C, np.array(vals, dtype=float) - C @ x, rcond=None)[0]
    return x, res.x[-1]


# The listed response figures are rounded to their last digit; the low-passes
# have too few taps to meet every rounded figure exactly (lowpass40-500 has
# six free taps for six figures), so they are met to within this much of it.
LOWPASS_DB_TOLERANCE = 0.04
LOWPASS_HZ_TOLERANCE = 0.04
LARGEST_TAP_MARGIN = 1e-6


def design_lowpass(k):
    """Low-pass: DC gain 1, the quoted taps, the quoted tap the largest, the
    -3 dB point and the listed attenuations to their rounding, a response that
    falls monotonically up to the stopband, and the least stopband peak
    (minimax, by linear programming)."""
    p = k.props
    sym = Symmetric(k.taps, k.rate)
    fc = p['fc']
    f_stop = p['stop_from']
    row = lambda f: sym.amp_rows([f])[0]
    eq = [(row(0.0), 1.0)]
    quoted = k.scaled_quoted()
    for j, v in quoted.items():
        eq.append((sym.tap_row(j)[0], v))
    largest = max(quoted)
    ub = []
    for j in range(sym.k):
        if j != largest and j != sym.n - 1 - largest:
            r = np.zeros(sym.k)
            r[j] = 1.0
            r[min(largest, sym.n - 1 - largest)] -= 1.0
            ub.append((r, -LARGEST_TAP_MARGIN))
    ub.append((-row(fc - LOWPASS_HZ_TOLERANCE), -DB3))
    ub.append((row(fc + LOWPASS_HZ_TOLERANCE), DB3))
    for (f, level) in p['points']:
        ub.append((row(f), db(level + LOWPASS_DB_TOLERANCE)))
        ub.append((-row(f), -db(level - LOWPASS_DB_TOLERANCE)))
    grid = grid_for(k.rate, k.taps)
    for r in sym.slope_rows(grid[(grid > 0.0) & (grid < f_stop)]):
        ub.append((r, 0.0))
    stop = grid[grid >= f_stop]
    x, _ = minimax(sym, eq, ub, stop, np.zeros_like(stop))
    return sym.full(x)


def design_baseline(k):
    """Baseline high-pass: its own DC gain, the quoted taps, exactly -3 dB at
    the listed point, rising monotonically up to it, and the least passband
    ripple from flat_from up (minimax, by linear programming)."""
    p = k.props
    sym = Symmetric(k.taps, k.rate)
    f3 = p['f3']
    eq = [(sym.amp_rows([0.0])[0], k.dc), (sym.amp_rows([f3])[0], DB3)]
    for j, v in k.quoted.items():
        eq.append((sym.tap_row(j)[0], v))
    ub = [(-r, 0.0) for r in sym.slope_rows(np.linspace(0.01, f3, 40))]
    # Dense where the ripple is largest, just above the transition.
    lo = p['flat_from']
    grid = np.concatenate([np.linspace(lo, 10.0 * lo, 800),
                           np.linspace(10.0 * lo, k.rate / 2.0, 3 * k.taps)])
    x, _ = minimax(sym, eq, ub, grid, np.ones_like(grid))
    return sym.full(x)


def moving_average_cascade(length, count):
    box = np.full(length, 1.0 / length)
    out = np.array([1.0])
    for _ in range(count):
        out = np.convolve(out, box)
    return out


def design_baseline_250(k):
    # A unit impulse at tap 191 minus three cascaded 128-sample moving
    # averages: 3 x 128 - 2 = 382 taps, symmetric about 190.5, summing to 1,
    # with end taps 1/128^3 and the middle pair 12288/128^3 = 0.005859375.
    # Every tap is a dyadic fraction, so the table is exact and the DC gain
    # is exactly 0.
    smooth = moving_average_cascade(128, 3)
    assert len(smooth) == k.taps
    h = -smooth
    h[191] += 1.0
    return h


# ---------------------------------------------------------------------------
# The catalogue

def catalogue():
    K = []
    # Line notches: notches = (centre, -3 dB low edge, -3 dB high edge).
    K.append(Kernel('notch50-250', 250, 109, 'notch', 1.002514,
                    {0: -0.000532467, 54: 0.9634976521},
                    notches=[(50.0, 47.1, 52.9)], depths=[(50.0, -87.2)],
                    edges=[(47.1, -3.0), (52.9, -3.0)]))
    K.append(Kernel('notch50-500', 500, 195, 'notch', 1.000000,
                    {0: -0.0003644811497, 97: 0.9860239892},
                    notches=[(50.0, 47.0, 53.0)], depths=[(50.0, -60.0)],
                    edges=[(47.0, -3.0), (53.0, -3.0)]))
    K.append(Kernel('notch50-800', 800, 295, 'notch', 0.921663,
                    {0: -4.385495745e-07, 147: 0.9222170526},
                    notches=[(50.0, 43.6, 56.2), (100.0, 93.7, 106.3), (150.0, 143.7, 156.3)],
                    depths=[(49.5, -54.0), (50.0, -41.0), (50.75, -54.0), (100.0, -64.0), (150.0, -40.0)],
                    edges=[(43.6, -3.0), (56.2, -3.0)]))
    K.append(Kernel('notch50-1000', 1000, 391, 'notch', 1.000000,
                    {0: -5.288038949e-06, 195: 0.9836537127},
                    notches=[(50.0, 47.5, 52.5)], depths=[(50.0, -60.1)],
                    edges=[(47.5, -3.0), (52.5, -3.0)]))
    K.append(Kernel('notch60-250', 250, 109, 'notch', 1.002282,
                    {0: -0.0013606868, 54: 0.9637140063},
                    notches=[(60.0, 57.1, 62.9)], depths=[(60.0, -88.0)],
                    edges=[(57.1, -3.0), (62.9, -3.0)]))
    K.append(Kernel('notch60-500', 500, 195, 'notch', 1.000000,
                    {0: -0.0007600742538, 97: 0.9853691045},
                    notches=[(60.0, 57.0, 63.0)], depths=[(60.0, -60.0)],
                    edges=[(57.0, -3.0), (63.0, -3.0)]))
    K.append(Kernel('notch60-800a', 800, 99, 'notch', 1.050485,
                    {0: 0.005158, 49: 0.973779},
                    notches=[(60.0, 52.7, 67.2)], depths=[(60.0, -59.4)],
                    edges=[(52.7, -3.0), (67.2, -3.0)]))
    K.append(Kernel('notch60-800b', 800, 101, 'notch', 1.010707,
                    {0: 0.011832, 50: 0.973995},
                    notches=[(120.0, 112.7, 127.3)], depths=[(119.25, -50.0), (120.0, -40.0), (120.75, -61.0)]))
    K.append(Kernel('notch60-800c', 800, 99, 'notch', 0.985935,
                    {0: -0.012131, 49: 0.973827},
                    notches=[(180.0, 172.7, 187.3)], depths=[(180.0, -67.0)]))
    K.append(Kernel('notch60-800', 800, 297, 'notch', 1.046801,
                    {0: -7.40353178e-07, 148: 0.9210839944},
                    notches=[(60.0, 52.7, 67.3), (120.0, 112.7, 127.3), (180.0, 172.7, 187.3)]))
    K.append(Kernel('notch60-1000', 1000, 391, 'notch', 1.000000,
                    {0: 0.0004380445205, 195: 0.9853014917},
                    notches=[(60.0, 57.5, 62.5)], depths=[(60.0, -60.1)],
                    edges=[(57.5, -3.0), (62.5, -3.0)]))
    # Low-passes (even lengths: the two middle taps are the largest).
    K.append(Kernel('lowpass-250', 250, 62, 'lowpass', 1.000000,
                    {0: 0.0001953022, 30: 0.3238842645},
                    fc=40.8, points=[(50.0, -62.5), (60.0, -68.4)], stop_from=50.0))
    K.append(Kernel('lowpass25-500', 500, 19, 'lowpass', 1.000000,
                    {0: -0.00689843761, 9: 0.1344537325},
                    fc=24.7, points=[(50.0, -16.6), (60.0, -31.0)], stop_from=65.0))
    K.append(Kernel('lowpass40-500', 500, 12, 'lowpass', 1.000000,
                    {0: -0.008120316265, 5: 0.2091862005},
                    fc=39.5, points=[(50.0, -5.1), (60.0, -7.8)], stop_from=90.0))
    K.append(Kernel('lowpass-800', 800, 21, 'lowpass', 1.099999,
                    {0: -0.006916, 10: 0.134251},
                    fc=35.9, points=[(50.0, -6.4), (60.0, -9.9)], stop_from=90.0))
    K.append(Kernel('lowpass25-1000', 1000, 34, 'lowpass', 1.010000,
                    {0: -0.00546612593, 16: 0.06990990007},
                    fc=25.1, points=[(50.0, -14.7), (60.0, -25.3)], stop_from=65.0))
    K.append(Kernel('lowpass40-1000', 1000, 22, 'lowpass', 1.000000,
                    {0: -0.006360405269, 10: 0.1123275053},
                    fc=41.4, points=[(50.0, -4.5), (60.0, -6.9)], stop_from=90.0))
    # Baseline (high-pass) filters keep their own DC gains.
    K.append(Kernel('baseline-250', 250, 382, 'baseline', 0.0,
                    {0: -4.768e-07, 191: 0.994140625}))
    K.append(Kernel('baseline-500', 500, 679, 'baseline', -0.06863403,
                    {0: -0.0007740056497, 339: 0.99796},
                    f3=0.66, flat_from=1.0))
    K.append(Kernel('baseline-800', 800, 1103, 'baseline', -0.071381,
                    {0: -0.000472, 551: 0.998267},
                    f3=0.65, flat_from=1.0))
    K.append(Kernel('baseline-1000', 1000, 1355, 'baseline', -0.0674475824,
                    {0: -0.0003882748957, 677: 0.9985928315},
                    f3=0.66, flat_from=1.0))
    return K


def design_all():
    K = catalogue()
    by = {k.label: k for k in K}
    for k in K:
        if k.label in ('notch60-800', 'notch60-800c'):
            continue
        if k.kind == 'notch':
            k.h = design_notch(k)
        elif k.kind == 'lowpass':
            k.h = design_lowpass(k)
        elif k.label == 'baseline-250':
            k.h = design_baseline_250(k)
        else:
            k.h = design_baseline(k)
    # The live 60 Hz notch at 800 Hz is the cascade a * b * c in one kernel.
    # Its quoted centre tap is linear in c once a and b are known, so c is
    # designed with that one more equation and the cascade meets it exactly.
    a, b, c = by['notch60-800a'], by['notch60-800b'], by['notch60-800c']
    whole = by['notch60-800']
    ab = np.convolve(a.h, b.h)
    sym_c = Symmetric(c.taps, c.rate)
    centre = (whole.taps - 1) // 2
    row = np.zeros(c.taps)
    for j in range(c.taps):
        i = centre - j
        if 0 <= i < len(ab):
            row[j] = ab[i]
    half = row[: sym_c.k].copy()
    half[: c.taps - sym_c.k] += row[sym_c.k:][::-1]
    rows = [half[None, :]]
    values = [whole.scaled_quoted()[centre]]
    # c and the cascade are both listed at -67 dB at 180 Hz, where a and b
    # are not quite flat; split their share so both round to the figure.
    (f, depth), = c.props['depths']
    ab_db = 20.0 * math.log10(abs(amplitude(ab, a.rate, f)[0]))
    c.props['depths'] = [(f, depth - ab_db / 2.0)]
    # The cascade's amplitude is the product of the three, so its -3 dB edges
    # are linear in c as well.
    for f in (52.7, 67.3):
        rows.append(sym_c.amp_rows([f]))
        values.append(DB3 / (amplitude(a.h, a.rate, f)[0] * amplitude(b.h, b.rate, f)[0]))
    c.h = design_notch(c, rows, values)
    whole.h = np.convolve(ab, c.h)
    # Rounding in the convolution can differ between mirrored taps; averaging
    # with the mirror image makes the table exactly symmetric.
    whole.h = 0.5 * (whole.h + whole.h[::-1])
    # The quoted taps are held to rounding by the designs; write them exactly.
    for k in K:
        if k.label in ('notch60-800', 'baseline-250'):
            continue      # taps of a cascade, which the quoted ones round
        for j, v in k.scaled_quoted().items():
            k.h[j] = v
            k.h[k.taps - 1 - j] = v
    return K


# ---------------------------------------------------------------------------
# Output

def c_name(label):
    return 'k' + ''.join(part.capitalize() for part in label.replace('-', ' ').split())


def write_tables(K):
    out = []
    out.append('// GENERATED FILE: do not edit. Made by tools/firdesign/design_kernels.py;\n')
    out.append('// change the script and run it again (/usr/bin/python3 tools/firdesign/design_kernels.py).\n')
    out.append('// Included by signal/FirKernelCatalogue.cpp only.\n\n')
    for k in K:
        out.append('// %s: %d Hz, %d taps, sum %.10g\n' % (k.label, k.rate, k.taps, float(np.sum(k.h))))
        out.append('constexpr double %s[%d] = {\n' % (c_name(k.label), k.taps))
        vals = ['%.17g' % v for v in k.h]
        for i in range(0, len(vals), 4):
            out.append('    ' + ', '.join(vals[i:i + 4]) + ',\n')
        out.append('};\n\n')
    out.append('constexpr FirKernelCatalogue::Kernel kKernels[] = {\n')
    for k in K:
        out.append('    {"%s", %d, %d, %s},\n' % (k.label, k.rate, k.taps, c_name(k.label)))
    out.append('};\n')
    return ''.join(out)


def report(K):
    """The achieved figures of every kernel, one line each."""
    lines = ['%-14s %5s %12s %10s  %s' % ('label', 'taps', 'DC gain', 'asymmetry', 'response')]
    for k in K:
        h, rate, p = k.h, k.rate, k.props
        dc = float(np.sum(h))
        # Notches and low-passes are measured relative to their DC gain,
        # baseline filters absolutely.
        ref = 20.0 * math.log10(abs(dc)) if k.kind != 'baseline' else 0.0
        gain = lambda f: magnitude_db(h, rate, f) - ref
        parts = []
        if k.kind == 'notch':
            for f in (50.0, 100.0, 150.0, 60.0, 120.0, 180.0):
                if f < rate / 2:
                    parts.append('%g:%.1f' % (f, gain(f)[0]))
            for (f0, lo, hi) in p['notches']:
                if f0 in (50.0, 60.0):
                    parts.append('-3dB %.2f..%.2f' % (
                        crossing(h, rate, f0 - 3 * (f0 - lo), f0, dc=dc),
                        crossing(h, rate, f0, f0 + 3 * (hi - f0), dc=dc)))
            keep = np.ones(20000, dtype=bool)
            g = np.linspace(0.0, rate / 2, len(keep))
            for (f0, lo, hi) in p['notches']:
                keep &= ~((g > lo - 2 * (f0 - lo)) & (g < hi + 2 * (hi - f0)))
            m = gain(g[keep])
            parts.append('passband %+.2f..%+.2f' % (m.min(), m.max()))
            m = gain(np.linspace(0.0, ECG_BAND_HZ, 2000))
            parts.append('0-40Hz %+.3f..%+.3f' % (m.min(), m.max()))
        elif k.kind == 'lowpass':
            parts.append('-3dB %.2f' % crossing(h, rate, 1.0, p['fc'] * 1.5, dc=dc))
            parts.append('50:%.1f 60:%.1f' % tuple(gain([50.0, 60.0])))
            parts.append('stop max %.1f from %g Hz' % (
                gain(np.linspace(p['stop_from'], rate / 2, 4000)).max(), p['stop_from']))
            m = gain(np.linspace(0.0, 0.5 * p['fc'], 2000))
            parts.append('0-fc/2 %+.2f..%+.2f' % (m.min(), m.max()))
        else:
            parts.append('-3dB %.3f' % crossing(h, rate, 0.05, 5.0, dc=1.0))
            flat = 2.0 if k.label == 'baseline-250' else p['flat_from']
            m = gain(np.linspace(flat, rate / 2, 20000))
            parts.append('from %g Hz %+.2f..%+.2f' % (flat, m.min(), m.max()))
        asym = float(np.max(np.abs(h - h[::-1])))
        lines.append('%-14s %5d %12.9f %10.1e  %s' % (k.label, k.taps, dc, asym, ' '.join(parts)))
    return '\n'.join(lines)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
    path = os.path.join(root, 'signal', 'FirKernelTables.inc')
    K = design_all()
    text = write_tables(K)
    if '--check' in sys.argv:
        with open(path) as f:
            same = f.read() == text
        print('tables up to date' if same else 'tables differ from the design')
        return 0 if same else 1
    print(report(K))
    if '--dry-run' not in sys.argv:
        with open(path, 'w') as f:
            f.write(text)
        print('wrote', path)
    return 0


if __name__ == '__main__':
    sys.exit(main())
