exo;
 @ pe<T> implements Iterable<T>unknownclare readotems2*d abstr 