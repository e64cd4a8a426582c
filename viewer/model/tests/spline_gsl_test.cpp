// The natural cubic spline against GSL's on random increasing abscissae.
#include <gsl/gsl_interp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "viewer/model/spline.h"

namespace {

TEST(ModelSplineRoutines, NaturalSplineAgreesWithGsl) {
  // A fixed seed makes the generator repeat its sequence, so a failing round can be run again.
  std::mt19937 random(20261219);
  std::uniform_real_distribution<double> gap(0.05, 2.0), value(-50.0, 50.0), where(0.0, 1.0);
  for (int round = 0; round < 50; ++round) {
    // n runs from 3 to 62; GSL's cubic spline needs at least three points.
    const int n = 3 + static_cast<int>(random() % 60);
    std::vector<double> x(n + 1), y(n + 1), y2(n + 1);
    x[1] = value(random);
    y[1] = value(random);
    for (int i = 2; i <= n; ++i) {
      // The gap is at least 0.05, which keeps the abscissae strictly increasing as both splines
      // require.
      x[i] = x[i - 1] + gap(random);
      y[i] = value(random);
    }
    CubicSplineRoutines::spline(x.data(), y.data(), n, 1e30, 1e30, y2.data());

    gsl_interp* interp = gsl_interp_alloc(gsl_interp_cspline, n);
    gsl_interp_accel* accel = gsl_interp_accel_alloc();
    // GSL counts from 0, so it gets the arrays from element 1 on. Its plain cspline type has
    // natural ends, matching the 1e30 slopes above.
    ASSERT_EQ(gsl_interp_init(interp, x.data() + 1, y.data() + 1, n), 0);
    std::vector<double> points;
    // The probes are the knots and three random places in each interval, all inside the range GSL
    // accepts.
    for (int i = 1; i <= n; ++i) points.push_back(x[i]);
    for (int i = 1; i < n; ++i)
      for (int k = 0; k < 3; ++k) points.push_back(x[i] + (x[i + 1] - x[i]) * where(random));
    for (double p : points) {
      double v = 0, slope = 0;
      CubicSplineRoutines::splint(x.data(), y.data(), y2.data(), n, p, &v);
      CubicSplineRoutines::SplineSlope(x.data(), y.data(), y2.data(), n, p, &slope);
      const double gv = gsl_interp_eval(interp, x.data() + 1, y.data() + 1, p, accel);
      const double gs = gsl_interp_eval_deriv(interp, x.data() + 1, y.data() + 1, p, accel);
      // The tolerance is relative for values above 1 and absolute below, so results near zero do
      // not fail on rounding.
      EXPECT_NEAR(v, gv, 1e-12 * std::max(1.0, std::fabs(gv))) << "n " << n << " at " << p;
      EXPECT_NEAR(slope, gs, 1e-12 * std::max(1.0, std::fabs(gs))) << "n " << n << " at " << p;
    }
    gsl_interp_accel_free(accel);
    gsl_interp_free(interp);
  }
}

}  // namespace
