#pragma once

class data;

// Refuses a trait that no marker informs: one where, at every marker, the codes of mother and seed
// leave the same QTL classes possible for every observed value of a generation (every mother
// alike, say, or every genotype missing). Every test and estimate of such a trait would see the
// generation contrast only, however strong it looks. Seeds typed under mothers left missing do
// inform.
void refuse_uninformative_traits(const data& d);
