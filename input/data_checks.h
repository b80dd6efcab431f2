#pragma once

class data;

// Refuses a trait that no marker informs: one where, at every marker, the observed values of each
// generation all fall in one QTL class (every mother alike, say). Every test and estimate of such
// a trait would see the generation contrast only, however strong it looks.
void refuse_uninformative_traits(const data& d);
