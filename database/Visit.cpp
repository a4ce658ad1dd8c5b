// The one visit of the program run.
#include "database/Visit.h"

VisitValues &Visit() {
  static VisitValues visit;
  return visit;
}
