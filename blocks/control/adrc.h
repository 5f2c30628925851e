// The extended state observer and the state-feedback law of the observer-based controllers, for a
// process of order m (states z1..z(m+1), z(m+1) the total disturbance). z points at z1; the
// states lie one after the other in the frame.
#pragma once

namespace adrc {

// C(n, k), exact for the small orders used here.
inline double binomial(int n, int k)
{
    double c = 1.0;
    for (int i = 1; i <= k; ++i)
        c = c * (n - k + i) / i;
    return c;
}

// x^n by repeated multiplication, so that x^2 is x × x.
inline double power(double x, int n)
{
    double p = 1.0;
    for (int i = 0; i < n; ++i)
        p = p * x;
    return p;
}

// One explicit Euler step with the gains C(m+1, i) × wo^i. Every right-hand side reads the states
// as loaded: z(i) reads only z(i+1), which is stepped after it. input is the control term that
// enters the m-th state.
inline void observerStep(double *z, int m, double wo, double eps, double h, double input)
{
    for (int i = 1; i <= m - 1; ++i)
        z[i - 1] = z[i - 1] + h * (z[i] - binomial(m + 1, i) * power(wo, i) * eps);
    z[m - 1] = z[m - 1] + h * ((z[m] - binomial(m + 1, m) * power(wo, m) * eps) + input);
    z[m] = z[m] + h * (-(binomial(m + 1, m + 1) * power(wo, m + 1)) * eps);
}

// wc^m × e − C(m,1) × wc^(m−1) × z2 − ... − C(m,m−1) × wc × zm − z(m+1), left to right.
inline double controlLaw(int m, double wc, double e, const double *z)
{
    double n = power(wc, m) * e;
    for (int i = 1; i <= m - 1; ++i)
        n = n - binomial(m, i) * power(wc, m - i) * z[i];
    return n - z[m];
}

// While the output is held at a bound the derivative and disturbance states z2..z6 go back to the
// copies of the last free call; the copies then follow the states.
inline void holdOrSave(double *z2to6, double *saved, bool hold)
{
    for (int i = 0; i < 5; ++i) {
        if (hold)
            z2to6[i] = saved[i];
        saved[i] = z2to6[i];
    }
}

} // namespace adrc
