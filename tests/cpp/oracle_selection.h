/*
 * A plain, literal transcription of the selection correction, kept in the
 * test tree as the reference for the library's routines: the same steps in
 * the same order, with none of the library's economies (the cumulative
 * table runs to last_count0, the theta grid and its values are stored, then
 * summed). Same arguments as the library's routines; meant for counts whose
 * sums fit an int.
 */
#ifndef ORACLE_SELECTION_H
#define ORACLE_SELECTION_H

double oracle_calcorl(int count0, int count1, int n_train, double frac1,
                      double class_norm);
void oracle_select_bd(const int *n0, const int *n1, const double *cor_threshold,
                      const int *first_count1, int *bounds);
double oracle_prob_lowcor_theta(const int *n0, const int *n1, const int *n_bound,
                                const int *bounds, const int *first_count1,
                                const int *last_count0, const double *alpha,
                                const double *theta);
double oracle_prob_lowcor_alpha(const int *n_half, const int *n0, const int *n1,
                                const int *n_alpha, const int *n_bound, const int *bounds,
                                const int *first_count1, const int *last_count0,
                                const double *alpha, const double *theta_range);
void oracle_prob_lowcor(const int *n_half, const int *n0, const int *n1,
                        const int *n_alpha, const int *n_bound, const int *bounds,
                        const int *first_count1, const int *last_count0,
                        const double *alpha, const double *theta_range, double *prob_low);

#endif /* ORACLE_SELECTION_H */
