/*
 * The interface between a host and a conversion module FROM%TO.so: the
 * descriptor type and the types of the three entry points every module
 * exports with C linkage.  A host calls the entry points through exactly
 * these types.
 *
 *   _icv_open   returns a new descriptor, or (conv_desc *)-1 with errno set
 *               (ENOMEM) when it cannot make one;
 *   _icv_iconv  converts as iconv(3) does: advances *inbuf and *outbuf,
 *               decreases *inbytesleft and *outbytesleft by what was
 *               converted, and returns the number of characters replaced or
 *               (size_t)-1 with errno E2BIG, EILSEQ, EINVAL or EBADF; a null
 *               inbuf or *inbuf brings the descriptor back to its initial
 *               state;
 *   _icv_close  releases the descriptor.
 *
 * Plain C89, so that a module can be written in C or in C++.
 */
#ifndef ICV_MODULE_ABI_H
#define ICV_MODULE_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A module's conversion descriptor; each module defines the struct, hosts
 * see only the pointer. */
typedef struct conv_desc conv_desc;

typedef conv_desc *(*icv_open_fn)(void);
typedef size_t (*icv_iconv_fn)(conv_desc *cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                               size_t *outbytesleft);
typedef void (*icv_close_fn)(conv_desc *cd);

/* Optional entry points of the modules whose code set comes in variants
 * (the alias file's VALUE): _icv_open_code_set opens a descriptor for one
 * variant, _icv_open_recode one that converts between two variants of the
 * same code set (the module CODE%CODE.so).  Both return (conv_desc *)-1 with
 * errno EINVAL for a value they do not know. */
typedef conv_desc *(*icv_open_code_set_fn)(unsigned int code_set);
typedef conv_desc *(*icv_open_recode_fn)(unsigned int from, unsigned int to);

#ifdef __cplusplus
}
#endif

#endif
